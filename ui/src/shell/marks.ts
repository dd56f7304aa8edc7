// Marks on the document's root element that the style sheets read: theme,
// motion, transparency, platform, scale, font, window activity, scroll bars.
import type { Prefs } from "./types";

export type OsMark = "mac" | "windows" | "other";

export function osFromPlatform(platform: string): OsMark {
  if (/Mac|iPhone|iPad/.test(platform)) return "mac";
  if (/Win/.test(platform)) return "windows";
  return "other";
}

export function themeFor(preference: Prefs["theme"], systemDark: boolean): "light" | "dark" {
  if (preference === "light" || preference === "dark") return preference;
  return systemDark ? "dark" : "light";
}

interface Media {
  matches: boolean;
  addEventListener(type: "change", listener: () => void): void;
}

// Follows the system's appearance and the page's theme preference; each
// change updates the marks at once.
export class DocumentMarks {
  private themePref: Prefs["theme"] = "system";
  private forcedTheme: "light" | "dark" | undefined;
  private readonly dark: Media | undefined;
  private readonly motion: Media | undefined;
  private readonly transparency: Media | undefined;

  constructor(private readonly root: HTMLElement, query: (q: string) => Media | undefined) {
    this.dark = query("(prefers-color-scheme: dark)");
    this.motion = query("(prefers-reduced-motion: reduce)");
    this.transparency = query("(prefers-reduced-transparency: reduce)");
    for (const m of [this.dark, this.motion, this.transparency]) m?.addEventListener("change", () => this.update());
    this.update();
  }

  // A demo scenario may force a theme whatever the preference says.
  forceTheme(theme: "light" | "dark" | undefined): void {
    this.forcedTheme = theme;
    this.update();
  }

  applyPrefs(prefs: Prefs): void {
    this.themePref = prefs.theme;
    this.root.setAttribute("data-scale", prefs.uiScale);
    this.root.setAttribute("data-font", prefs.uiFont);
    this.update();
  }

  setOs(os: OsMark): void {
    this.root.setAttribute("data-os", os);
  }

  setWindowActive(active: boolean): void {
    if (active) this.root.removeAttribute("data-window");
    else this.root.setAttribute("data-window", "inactive");
  }

  private update(): void {
    const theme = this.forcedTheme ?? themeFor(this.themePref, this.dark?.matches ?? false);
    this.root.setAttribute("data-theme", theme);
    this.root.setAttribute("data-motion", this.motion?.matches ? "reduced" : "full");
    this.root.setAttribute("data-transparency", this.transparency?.matches ? "reduced" : "full");
  }
}
