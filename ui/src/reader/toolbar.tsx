// The reader's top bar: panels (contents, bookmarks and highlights), the
// title, page turning with the place in the book, read-aloud, the
// reading-font picker and the look settings.
import type { JSX } from "preact";
import { t } from "../i18n/i18n";
import type { LookSettings } from "./chapter";
import { FONT_SIZES, stepFontSize } from "./settings";

export type Panel = "contents" | "notes" | "look" | "fonts" | null;

export interface ToolbarProps {
  title: string;
  panel: Panel;
  setPanel(p: Panel): void;
  look?: LookSettings;
  setLook?(l: LookSettings): void;
  progress: number;
  onPrevious(): void;
  onNext(): void;
  showLook?: boolean;
  showContents?: boolean;
  extra?: JSX.Element;
  aloud?: JSX.Element | null;
  fonts?: JSX.Element | null;
}

export function Toolbar(p: ToolbarProps): JSX.Element {
  const toggle = (which: Panel) => p.setPanel(p.panel === which ? null : which);
  return (
    <header class="reader-bar" role="toolbar" aria-label={t("reader.toolbar.label")}>
      {p.showContents !== false && (
        <button class={p.panel === "contents" ? "on" : ""} aria-pressed={p.panel === "contents"} onClick={() => toggle("contents")}>
          {t("reader.toolbar.contents")}
        </button>
      )}
      <button class={p.panel === "notes" ? "on" : ""} aria-pressed={p.panel === "notes"} onClick={() => toggle("notes")}>
        {t("reader.toolbar.notes")}
      </button>
      <h1 class="reader-title" title={p.title}>{p.title}</h1>
      <button aria-label={t("reader.toolbar.previous")} onClick={p.onPrevious}>‹</button>
      <span class="reader-progress" aria-label={t("reader.toolbar.progress")}>{Math.round(p.progress * 100)}%</span>
      <button aria-label={t("reader.toolbar.next")} onClick={p.onNext}>›</button>
      {p.extra}
      <div class="reader-slot" data-slot="aloud">{p.aloud}</div>
      <div class="reader-slot" data-slot="fonts">
        {p.fonts && (
          <div class="reader-look-wrap">
            <button class={p.panel === "fonts" ? "on" : ""} aria-pressed={p.panel === "fonts"} aria-expanded={p.panel === "fonts"} onClick={() => toggle("fonts")}>
              {t("reader.fonts.title")}
            </button>
            {p.panel === "fonts" && <div class="reader-pop reader-fonts" role="dialog" aria-label={t("reader.fonts.title")}>{p.fonts}</div>}
          </div>
        )}
      </div>
      {p.showLook && p.look && p.setLook && (
        <div class="reader-look-wrap">
          <button class={p.panel === "look" ? "on" : ""} aria-pressed={p.panel === "look"} aria-label={t("reader.look.title")} onClick={() => toggle("look")}>
            Aa
          </button>
          {p.panel === "look" && <LookPanel look={p.look} setLook={p.setLook} />}
        </div>
      )}
    </header>
  );
}

function LookPanel({ look, setLook }: { look: LookSettings; setLook(l: LookSettings): void }): JSX.Element {
  return (
    <div class="reader-pop" role="dialog" aria-label={t("reader.look.title")}>
      <div class="reader-row">
        <span>{t("reader.look.size")}</span>
        <button aria-label={t("reader.look.smaller")} disabled={look.fontSize === FONT_SIZES[0]} onClick={() => setLook({ ...look, fontSize: stepFontSize(look.fontSize, -1) })}>A−</button>
        <span class="reader-size">{look.fontSize}%</span>
        <button aria-label={t("reader.look.bigger")} disabled={look.fontSize === FONT_SIZES.at(-1)} onClick={() => setLook({ ...look, fontSize: stepFontSize(look.fontSize, 1) })}>A+</button>
      </div>
      <div class="reader-row" role="radiogroup" aria-label={t("reader.look.theme")}>
        {(["light", "sepia", "dark"] as const).map((theme) => (
          <button key={theme} role="radio" aria-checked={look.theme === theme} class={`swatch ${theme}${look.theme === theme ? " on" : ""}`} onClick={() => setLook({ ...look, theme })}>
            {t(`reader.look.${theme}`)}
          </button>
        ))}
      </div>
      <div class="reader-row" role="radiogroup" aria-label={t("reader.look.layout")}>
        <button role="radio" aria-checked={look.paged} class={look.paged ? "on" : ""} onClick={() => setLook({ ...look, paged: true })}>{t("reader.look.paged")}</button>
        <button role="radio" aria-checked={!look.paged} class={!look.paged ? "on" : ""} onClick={() => setLook({ ...look, paged: false })}>{t("reader.look.scrolled")}</button>
      </div>
    </div>
  );
}
