// What every page does before its first frame: appearance tracking, the
// preference mirror, the translations in the stored language, the scroll
// bars and the context-menu rule. The typefaces start loading here but are not
// waited for: the first frame never waits on them.
import { startLanguage, translations } from "../i18n/i18n";
import { installContextMenuRule } from "./keys";
import { DocumentMarks, osFromPlatform, OsMark } from "./marks";
import { readPrefsMirror, writePrefsMirror } from "./prefs";
import { installScrollBars } from "./scrollbars";
import { loadFonts } from "./fonts";
import type { Prefs } from "./types";

export interface PageStart {
  marks: DocumentMarks;
  os: OsMark;
  prefs: Prefs;
  applyPrefs(prefs: Prefs): void;
}

export async function startPage(): Promise<PageStart> {
  const root = document.documentElement;
  const marks = new DocumentMarks(root, (q) => (typeof matchMedia === "function" ? matchMedia(q) : undefined));
  const os = osFromPlatform(navigator.platform || navigator.userAgent);
  marks.setOs(os);
  installScrollBars(document);
  installContextMenuRule(document);

  const prefs = readPrefsMirror();
  const params = new URLSearchParams(location.search);
  const forced = params.get("theme");
  if (forced === "dark" || forced === "light") marks.forceTheme(forced);
  marks.applyPrefs(prefs);

  void loadFonts();
  await translations.init();
  const language = params.get("lang") ?? startLanguage(prefs.language, navigator.languages ?? []);
  if (language !== "en") await translations.change(language).catch(() => undefined);
  root.lang = translations.language;
  translations.i18n.on("languageChanged", () => (root.lang = translations.language));

  const applyPrefs = (next: Prefs) => {
    marks.applyPrefs(next);
    writePrefsMirror(next);
    if (!params.get("lang")) {
      void translations.change(startLanguage(next.language, navigator.languages ?? [])).catch(() => undefined);
    }
  };
  return { marks, os, prefs, applyPrefs };
}
