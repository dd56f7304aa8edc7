import { describe, expect, it } from "vitest";
import { errorKey, LANGUAGES, NAMESPACES, normaliseLanguage, sizeParts, startLanguage, Translations, tvWith, formatSize } from "./i18n";

const files = import.meta.glob<Record<string, unknown>>("../../locales/*/*.json", { eager: true, import: "default" });
const fileOf = (language: string, ns: string) => files[`../../locales/${language}/${ns}.json`];
const languagesPresent = () => [...new Set(Object.keys(files).map((k) => k.split("/")[3]))].sort();
const namespacesOf = (language: string) =>
  Object.keys(files).filter((k) => k.split("/")[3] === language).map((k) => k.split("/")[4]).sort();

function leaves(value: unknown, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    if (v !== null && typeof v === "object") for (const [kk, vv] of leaves(v, `${prefix}${k}.`)) out.set(kk, vv);
    else out.set(prefix + k, String(v));
  }
  return out;
}

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{\{\s*(\w+)/g)].map((m) => m[1]))].sort();

function table(language: string): Map<string, string> {
  const all = new Map<string, string>();
  for (const ns of NAMESPACES) {
    const json = fileOf(language, ns);
    for (const [k, v] of leaves(json, `${ns}.`)) all.set(k, v);
  }
  return all;
}

describe("translation tables", () => {
  const english = table("en");

  it("has every namespace of every language and nothing else", () => {
    expect(languagesPresent()).toEqual(LANGUAGES.map((l) => l.code).sort());
    for (const l of LANGUAGES) {
      expect(namespacesOf(l.code)).toEqual(NAMESPACES.map((n) => `${n}.json`).sort());
    }
  });

  for (const { code } of LANGUAGES.filter((l) => l.code !== "en")) {
    it(`${code} has every English text with the same placeholders`, () => {
      const other = table(code);
      const missing = [...english.keys()].filter((k) => !other.has(k));
      expect(missing).toEqual([]);
      const differing = [...english].filter(([k, v]) => placeholders(v).join() !== placeholders(other.get(k)!).join());
      expect(differing).toEqual([]);
      const untranslated = [...english].filter(([k, v]) => other.get(k) === v && /[a-z]{4} [a-z]{4}/i.test(v) && !k.startsWith("ui.size") && k !== "app.name");
      expect(untranslated.map(([k]) => k)).toEqual([]);
    });
  }

  it("has the 83 detail texts, 8 catalogue texts and 6 class texts", () => {
    const keys = [...english.keys()];
    expect(keys.filter((k) => k.startsWith("errors.detail.")).length).toBe(83);
    expect(keys.filter((k) => k.startsWith("errors.opds.")).length).toBe(8);
    expect(keys.filter((k) => k.startsWith("errors.code.")).length).toBe(6);
  });
});

describe("language codes", () => {
  const cases: Array<[string | undefined, string | undefined]> = [
    ["PT_br", "pt-BR"],
    ["pt", "pt-BR"],
    ["pt-PT", "pt-BR"],
    ["de-AT", "de"],
    [" JA ", "ja"],
    ["zh", undefined],
    ["", undefined],
    [undefined, undefined],
  ];
  for (const [input, expected] of cases) {
    it(`${JSON.stringify(input)} gives ${expected}`, () => expect(normaliseLanguage(input)).toBe(expected));
  }

  it("takes the first browser language that is one of the nine for system", () => {
    expect(startLanguage("system", ["zh-CN", "fr-CA"])).toBe("fr");
    expect(startLanguage("system", ["zh-CN"])).toBe("en");
    expect(startLanguage("klingon", [])).toBe("en");
    expect(startLanguage(undefined, ["de"])).toBe("en");
  });
});

describe("texts", () => {
  const ready = async () => {
    const tr = new Translations();
    await tr.init();
    return tr;
  };

  it("forms plurals and numbers in English and Russian", async () => {
    const tr = await ready();
    expect(tr.t("library.list.count", { count: 1 })).toBe("1 book");
    expect(tr.t("library.list.count", { count: 100000 })).toBe("100,000 books");
    await tr.change("ru");
    expect(tr.t("library.list.count", { count: 1 })).toBe("1 книга");
    expect(tr.t("library.list.count", { count: 3 })).toBe("3 книги");
    expect(tr.t("library.list.count", { count: 5 })).toBe("5 книг");
    expect(tr.t("list.count", { ns: "library", count: 21 })).toBe("21 книга");
  });

  it("lower-cases by the rules of the language", async () => {
    const tr = await ready();
    tr.i18n.addResource("en", "translation", "probe", "{{name, lower}}");
    expect(tr.t("probe", { name: "ÉLAN" })).toBe("élan");
  });

  it("inserts outside values untouched and as they are", async () => {
    const tr = await ready();
    expect(tvWith(tr, "undo.gone", { title: "Tom & Jerry <b>" })).toBe("“Tom & Jerry <b>” no longer exists, so nothing was undone.");
    expect(tr.t("undo.gone", { title: "<b>" })).toContain("&lt;b&gt;");
  });

  it("ends two quick changes in the language asked last, however the loads finish", async () => {
    const resolvers = new Map<string, () => void>();
    const tr = new Translations(
      (language) =>
        new Promise((resolve) => resolvers.set(language, () => resolve(Object.fromEntries(NAMESPACES.map((n) => [n, { probe: language }]))))),
    );
    await tr.init();
    const german = tr.change("de");
    const japanese = tr.change("ja");
    resolvers.get("ja")!();
    await japanese;
    resolvers.get("de")!();
    await german;
    expect(tr.language).toBe("ja");
  });

  it("keeps the texts when a language fails to load", async () => {
    const tr = new Translations(() => Promise.reject(new Error("no tables")));
    await tr.init();
    await expect(tr.change("fr")).rejects.toThrow("no tables");
    expect(tr.language).toBe("en");
  });

  it("writes sizes in steps of 1000", async () => {
    const tr = await ready();
    expect(sizeParts(999)).toEqual({ unit: "B", value: 999, decimals: 0 });
    expect(formatSize(tr, 0)).toBe("0 B");
    expect(formatSize(tr, 1500)).toBe("1.5 kB");
    expect(formatSize(tr, 123_456)).toBe("123 kB");
    expect(formatSize(tr, 99_960)).toBe("100 kB");
    expect(formatSize(tr, 2_500_000_000)).toBe("2.5 GB");
    await tr.change("de");
    expect(formatSize(tr, 1_500_000)).toBe("1,5 MB");
  });
});

describe("error texts", () => {
  const cases: Array<{ error: { code: "conflict" | "internal" | "read_only"; message: string; detail?: string }; key: string }> = [
    { error: { code: "conflict", message: "no library is open", detail: "library_not_open" }, key: "errors.detail.library_not_open" },
    { error: { code: "internal", message: "opds.port_in_use" }, key: "errors.opds.port_in_use" },
    { error: { code: "internal", message: "opds.other" }, key: "errors.code.internal" },
    { error: { code: "read_only", message: "x" }, key: "errors.code.read_only" },
  ];
  for (const c of cases) it(`${JSON.stringify(c.error)} uses ${c.key}`, () => expect(errorKey(c.error)).toBe(c.key));
});
