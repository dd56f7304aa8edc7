// The reader's own settings (text size, theme, paged or scrolled), kept in
// local storage for every book.
import type { LookSettings } from "./chapter";

const KEY = "tarnobooks.reader.look";
export const FONT_SIZES = [80, 90, 100, 110, 120, 135, 150, 170, 200];

export const DEFAULT_LOOK: LookSettings = { fontSize: 100, theme: "light", paged: true };

export function readLook(storage: Pick<Storage, "getItem"> | undefined): LookSettings {
  try {
    const raw = JSON.parse(storage?.getItem(KEY) ?? "{}") as Partial<LookSettings>;
    return {
      fontSize: FONT_SIZES.includes(raw.fontSize as number) ? (raw.fontSize as number) : DEFAULT_LOOK.fontSize,
      theme: raw.theme === "sepia" || raw.theme === "dark" || raw.theme === "light" ? raw.theme : DEFAULT_LOOK.theme,
      paged: typeof raw.paged === "boolean" ? raw.paged : DEFAULT_LOOK.paged,
      ...fontOf(raw),
    };
  } catch {
    return { ...DEFAULT_LOOK };
  }
}

function fontOf(raw: Partial<LookSettings>): Pick<LookSettings, "font" | "fontId"> {
  if (typeof raw.font !== "string" || !raw.font.trim() || raw.font.length > 200) return {};
  return typeof raw.fontId === "string" && /^[0-9a-f]{16,64}$/.test(raw.fontId) ? { font: raw.font, fontId: raw.fontId } : { font: raw.font };
}

export function writeLook(storage: Pick<Storage, "setItem"> | undefined, look: LookSettings): void {
  try {
    storage?.setItem(KEY, JSON.stringify(look));
  } catch {
    // Storage full or unavailable: the settings last for this window only.
  }
}

export function stepFontSize(size: number, step: 1 | -1): number {
  const i = FONT_SIZES.indexOf(size);
  const at = i < 0 ? FONT_SIZES.indexOf(100) : i;
  return FONT_SIZES[Math.min(FONT_SIZES.length - 1, Math.max(0, at + step))];
}

// The comic direction the user chose for a book ("1" or "0"), if any.
export function storedComicRtl(storage: Pick<Storage, "getItem"> | undefined, bookKey: string): boolean | undefined {
  try {
    const v = storage?.getItem("tarnobooks.comic.rtl." + bookKey);
    return v === "1" ? true : v === "0" ? false : undefined;
  } catch {
    return undefined;
  }
}

export function storeComicRtl(storage: Pick<Storage, "setItem"> | undefined, bookKey: string, rtl: boolean): void {
  try {
    storage?.setItem("tarnobooks.comic.rtl." + bookKey, rtl ? "1" : "0");
  } catch {
    // as above
  }
}
