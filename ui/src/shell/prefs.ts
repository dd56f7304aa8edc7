// The preferences a page needs before the back end answers, mirrored in
// local storage under "tarnobooks.prefs". Values outside their lists take
// their defaults; a storage that fails or holds no JSON gives the defaults.
import type { Prefs } from "./types";

export const PREFS_KEY = "tarnobooks.prefs";

const THEMES = ["system", "light", "dark"] as const;
const SCALES = ["compact", "normal", "large"] as const;
const FONTS = ["instrument", "inter", "system"] as const;
export const LANGUAGE_CODES = ["en", "de", "es", "fr", "it", "pt-BR", "ru", "ja", "ko"] as const;

export const DEFAULT_PREFS: Prefs = { language: "en", theme: "system", uiScale: "compact", uiFont: "instrument" };

function oneOf<T extends string>(list: readonly T[], value: unknown, fallback: T): T {
  return typeof value === "string" && (list as readonly string[]).includes(value) ? (value as T) : fallback;
}

// Reads any value (parsed JSON or not) into a complete Prefs.
export function prefsFrom(value: unknown): Prefs {
  const v = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const language =
    typeof v.language === "string" && (v.language === "system" || (LANGUAGE_CODES as readonly string[]).includes(v.language))
      ? v.language
      : DEFAULT_PREFS.language;
  return {
    language,
    theme: oneOf(THEMES, v.theme, DEFAULT_PREFS.theme),
    uiScale: oneOf(SCALES, v.uiScale, DEFAULT_PREFS.uiScale),
    uiFont: oneOf(FONTS, v.uiFont, DEFAULT_PREFS.uiFont),
  };
}

export function readPrefsMirror(storage: Pick<Storage, "getItem"> | undefined = safeStorage()): Prefs {
  try {
    const text = storage?.getItem(PREFS_KEY);
    return prefsFrom(text ? JSON.parse(text) : undefined);
  } catch {
    return { ...DEFAULT_PREFS };
  }
}

export function writePrefsMirror(prefs: Prefs, storage: Pick<Storage, "setItem"> | undefined = safeStorage()): void {
  try {
    storage?.setItem(PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // A full or refused storage only loses the early start-up values.
  }
}

export function safeStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

// Applies preference changes from the back end in arrival order; the answer
// to the first request counts only when no change arrived while it was pending.
export class PrefsFollower {
  private changedWhilePending = false;
  private pending = false;

  constructor(private readonly apply: (prefs: Prefs) => void) {}

  begin(): void {
    this.pending = true;
    this.changedWhilePending = false;
  }

  answer(value: unknown): void {
    this.pending = false;
    if (!this.changedWhilePending) this.apply(prefsFrom(value));
  }

  change(value: unknown): void {
    if (this.pending) this.changedWhilePending = true;
    this.apply(prefsFrom(value));
  }
}
