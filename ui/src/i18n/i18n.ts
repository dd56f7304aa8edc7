// The pages' texts: nine languages, 25 namespaces, English bundled with the
// start-up code and the other languages loaded on demand, all namespaces of
// one language together. Values inserted into texts are rendered as text
// nodes; `tv` puts outside values in after translation, so the translation
// library's escaping stays on and never touches them.
import i18next, { i18n as I18n, TOptions } from "i18next";
import type { UiError } from "../shell/bridge";

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "it", name: "Italiano" },
  { code: "pt-BR", name: "Português (Brasil)" },
  { code: "ru", name: "Русский" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
] as const;

export type Language = (typeof LANGUAGES)[number]["code"];

export const NAMESPACES = [
  "activity", "addons", "ai", "app", "calibre", "convert", "details", "devices", "edit", "errors", "export",
  "import", "kindle", "library", "organise", "reader", "search", "settings", "shell", "sidebar", "stats",
  "tidy", "ui", "undo", "updates",
] as const;

export type Namespace = (typeof NAMESPACES)[number];
type Table = Record<string, unknown>;

const english = import.meta.glob<Table>("../../locales/en/*.json", { eager: true, import: "default" });
const others = import.meta.glob<Table>(["../../locales/*/*.json", "!../../locales/en/*.json"], { import: "default" });

function nsOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1, -".json".length);
}

// Trims, lower-cases, "_" to "-"; then an exact code, else the first code
// with the same primary subtag; else none.
export function normaliseLanguage(input: string | null | undefined): Language | undefined {
  const text = (input ?? "").trim().toLowerCase().replace(/_/g, "-");
  if (!text) return undefined;
  const exact = LANGUAGES.find((l) => l.code.toLowerCase() === text);
  if (exact) return exact.code;
  const primary = text.split("-")[0];
  return LANGUAGES.find((l) => l.code.toLowerCase().split("-")[0] === primary)?.code;
}

// The preference's language; "system" takes the first browser language that
// is one of the nine; anything else gives English.
export function startLanguage(preference: string | undefined, browserLanguages: readonly string[]): Language {
  if (preference === "system") {
    for (const l of browserLanguages) {
      const n = normaliseLanguage(l);
      if (n) return n;
    }
    return "en";
  }
  return normaliseLanguage(preference) ?? "en";
}

function englishTables(): Record<string, Table> {
  const tables: Record<string, Table> = {};
  for (const [path, table] of Object.entries(english)) tables[nsOf(path)] = table;
  for (const ns of NAMESPACES) tables[ns] ??= {};
  return tables;
}

// Each namespace is also reachable as a key prefix of the default namespace.
function withDefault(tables: Record<string, Table>): Record<string, Table> {
  return { ...tables, translation: { ...tables } };
}

export async function loadLanguageTables(language: Language): Promise<Record<string, Table>> {
  const tables: Record<string, Table> = {};
  await Promise.all(
    NAMESPACES.map(async (ns) => {
      const load = others[`../../locales/${language}/${ns}.json`];
      if (!load) throw new Error(`no ${ns} texts for ${language}`);
      tables[ns] = await load();
    }),
  );
  return tables;
}

export class Translations {
  readonly i18n: I18n;
  private readonly loads = new Map<Language, Promise<void>>();
  private requestSeq = 0;

  constructor(private readonly loader: (l: Language) => Promise<Record<string, Table>> = loadLanguageTables) {
    this.i18n = i18next.createInstance();
    this.loads.set("en", Promise.resolve());
  }

  async init(): Promise<void> {
    await this.i18n.init({
      resources: { en: withDefault(englishTables()) },
      lng: "en",
      fallbackLng: "en",
      load: "currentOnly",
      ns: ["translation", ...NAMESPACES],
      defaultNS: "translation",
      interpolation: { escapeValue: true },
      returnNull: false,
    });
    const formatter = this.i18n.services.formatter;
    if (!formatter) throw new Error("the translation library has no formatter service");
    formatter.add("lower", (value: unknown, lng: string | undefined) => String(value).toLocaleLowerCase(lng));
  }

  get language(): Language {
    return (normaliseLanguage(this.i18n.language) ?? "en") as Language;
  }

  // Loads a language once; concurrent requests share one load.
  load(language: Language): Promise<void> {
    let pending = this.loads.get(language);
    if (!pending) {
      pending = this.loader(language).then((tables) => {
        for (const [ns, table] of Object.entries(withDefault(tables))) {
          this.i18n.addResourceBundle(language, ns, table, true, true);
        }
      });
      pending.catch(() => this.loads.delete(language));
      this.loads.set(language, pending);
    }
    return pending;
  }

  // Switches when the tables are there, unless a newer request came first.
  async change(request: string): Promise<void> {
    const seq = ++this.requestSeq;
    const language = normaliseLanguage(request) ?? "en";
    await this.load(language);
    if (seq !== this.requestSeq) return;
    await this.i18n.changeLanguage(language);
  }

  t(key: string, options?: TOptions): string {
    return this.i18n.t(key, options as TOptions) as string;
  }
}

// A marker for an outside value: private-use characters that neither the
// escaping nor any formatter changes.
const mark = (i: number) => `\uE000${i}\uE001`;

// Translates `key` and puts the string values in afterwards, untouched;
// numbers go through the translation library (plurals, number formats).
export function tvWith(tr: Translations, key: string, values: Record<string, string | number> = {}): string {
  const strings: string[] = [];
  const options: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(values)) {
    if (typeof value === "string") {
      options[name] = mark(strings.length);
      strings.push(value);
    } else {
      options[name] = value;
    }
  }
  return tr.t(key, options).replace(/\uE000(\d+)\uE001/g, (_, i: string) => strings[Number(i)] ?? "");
}

// The key of the text for a failed command: its detail, else a catalogue
// code carried in its message, else its class.
const OPDS_REASONS = new Set([
  "port_in_use", "invalid_port", "permission_denied", "bind_failed", "runtime_failed", "auth_incomplete",
  "keychain", "invalid_credentials",
]);

export function errorKey(error: Pick<UiError, "code" | "message" | "detail">): string {
  if (error.detail) return `errors.detail.${error.detail}`;
  if (error.message.startsWith("opds.") && OPDS_REASONS.has(error.message.slice(5))) return `errors.${error.message}`;
  return `errors.code.${error.code}`;
}

export function errorText(tr: Translations, error: Pick<UiError, "code" | "message" | "detail">): string {
  const key = errorKey(error);
  if (tr.i18n.exists(key)) return tr.t(key);
  return tr.t(`errors.code.${error.code}`);
}

// Sizes in steps of 1000: bytes, and values of 100 or more, without decimals.
export function sizeParts(bytes: number): { unit: "B" | "KB" | "MB" | "GB"; value: number; decimals: 0 | 1 } {
  const units = ["B", "KB", "MB", "GB"] as const;
  let value = Math.max(0, bytes);
  let i = 0;
  while (value >= 1000 && i < units.length - 1) {
    value /= 1000;
    i++;
  }
  const decimals = i === 0 || value >= 100 ? 0 : 1;
  if (decimals === 1 && Math.round(value * 10) / 10 >= 100) return { unit: units[i], value: Math.round(value), decimals: 0 };
  return { unit: units[i], value, decimals };
}

// Formatters are costly to make; one per language and kind is kept.
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat | Intl.DisplayNames>();
function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat | Intl.DisplayNames>(key: string, make: () => T): T {
  let f = formatters.get(key) as T | undefined;
  if (!f) {
    f = make();
    formatters.set(key, f);
  }
  return f;
}

export function formatNumber(language: string, value: number, decimals = 0): string {
  return cached(`n:${language}:${decimals}`, () => new Intl.NumberFormat(language, { minimumFractionDigits: decimals, maximumFractionDigits: decimals })).format(value);
}

export function formatDate(language: string, text: string | undefined, long = false): string {
  if (!text) return "";
  const d = new Date(text);
  if (isNaN(d.getTime())) return text;
  const options: Intl.DateTimeFormatOptions = long ? { year: "numeric", month: "long", day: "numeric" } : { year: "numeric", month: "numeric", day: "numeric" };
  return cached(`d:${language}:${long}`, () => new Intl.DateTimeFormat(language, options)).format(d);
}

export function languageName(language: string, code: string): string {
  try {
    return cached(`l:${language}`, () => new Intl.DisplayNames([language], { type: "language" })).of(code) ?? code;
  } catch {
    return code;
  }
}

export function formatSize(tr: Translations, bytes: number): string {
  const { unit, value, decimals } = sizeParts(bytes);
  return tr.t(`ui:size.${unit}`, { n: formatNumber(tr.language, value, decimals) });
}

// The page's one set of translations.
export const translations = new Translations();
export const t = (key: string, options?: TOptions) => translations.t(key, options);
export const tv = (key: string, values?: Record<string, string | number>) => tvWith(translations, key, values);
