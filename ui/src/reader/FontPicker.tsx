// The reader's font sheet: built-in reading fonts, the system's families and
// the user's imported fonts ("reader_fonts_list"), importing one font file
// through the open panel ("reader_font_import") and removing an imported one
// ("reader_font_remove"). Import refusals show as translated messages.
//
// Usage (reader page):
//   <FontPicker invoke={(name, args) => bridge.invoke(name, args)} value={prefs.font}
//     onChoose={(font) => applyFont(font)} />
// An imported font's file is served by the reader's content service by its id.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { t, tv } from "../i18n/i18n";
import { cssFamily } from "./chapter";

export interface ImportedFont {
  id: string;
  name: string;
  format: "ttf" | "otf" | "woff2";
  sizeBytes: number;
}

export interface FontsList {
  system: string[];
  imported: ImportedFont[];
}

export interface FontImportOutcome {
  font?: ImportedFont;
  error?: "too_large" | "invalid_format" | "too_many" | "unreadable";
  imported: ImportedFont[];
}

export type FontChoice = { kind: "builtin" | "system"; family: string } | { kind: "imported"; family: string; id: string };

export type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

export const BUILTIN_FONTS = ["Literata Variable", "Inter Variable", "serif", "sans-serif"] as const;

const IMPORT_ERRORS = new Set(["too_large", "invalid_format", "too_many", "unreadable"]);

// The message key of an import refusal.
export function importErrorKey(error: string): string {
  return `reader.fonts.err.${IMPORT_ERRORS.has(error) ? error : "unreadable"}`;
}

export { cssFamily };

export function FontPicker({ invoke, value, onChoose }: { invoke: Invoke; value: string; onChoose(font: FontChoice): void }): JSX.Element {
  const [list, setList] = useState<FontsList>({ system: [], imported: [] });
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    invoke("reader_fonts_list", {}).then(
      (answer) => setList(answer as FontsList),
      () => setMessage(t("reader.fonts.failed")),
    );
  }, [invoke]);

  const importFont = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const outcome = (await invoke("reader_font_import", { filter: t("reader.fonts.filter") })) as FontImportOutcome;
      setList((l) => ({ ...l, imported: outcome.imported }));
      if (outcome.error) setMessage(t(importErrorKey(outcome.error)));
      else if (outcome.font) onChoose({ kind: "imported", family: outcome.font.name, id: outcome.font.id });
    } catch {
      setMessage(t("reader.fonts.failed"));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (font: ImportedFont) => {
    try {
      const imported = (await invoke("reader_font_remove", { id: font.id })) as ImportedFont[];
      setList((l) => ({ ...l, imported }));
    } catch {
      setMessage(t("reader.fonts.failed"));
    }
  };

  const option = (choice: FontChoice, label: string) => (
    <li key={`${choice.kind}:${choice.family}`}>
      <button
        class="font-option"
        role="radio"
        aria-checked={value === choice.family}
        style={{ fontFamily: choice.kind === "system" ? cssFamily(choice.family) : undefined }}
        onClick={() => onChoose(choice)}
      >
        {label}
      </button>
    </li>
  );

  return (
    <section class="font-picker" aria-label={t("reader.fonts.title")} data-testid="font-picker">
      <h3>{t("reader.fonts.builtin")}</h3>
      <ul role="radiogroup">{BUILTIN_FONTS.map((f) => option({ kind: "builtin", family: f }, f))}</ul>
      <h3>{t("reader.fonts.imported")}</h3>
      <ul role="radiogroup" data-testid="imported-fonts">
        {list.imported.map((f) => (
          <li key={f.id} class="imported-font">
            <button class="font-option" role="radio" aria-checked={value === f.name} onClick={() => onChoose({ kind: "imported", family: f.name, id: f.id })}>
              {f.name}
            </button>
            <button class="icon-button" aria-label={tv("reader.fonts.remove", { name: f.name })} onClick={() => void remove(f)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <button disabled={busy} onClick={() => void importFont()}>
        {t("reader.fonts.add")}
      </button>
      {message && (
        <p role="alert" class="warn">
          {message}
        </p>
      )}
      <h3>{t("reader.fonts.system")}</h3>
      <ul role="radiogroup" class="system-fonts">{list.system.map((f) => option({ kind: "system", family: f }, f))}</ul>
    </section>
  );
}
