// Bookmarks and highlights of the open book, with the existing bookmark and
// annotation commands; every change answers the new list, shown as it comes.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { errorText, t, translations } from "../i18n/i18n";
import { api } from "../shell/api";
import type { UiError } from "../shell/bridge";
import type { ReaderBookmark } from "./session";

interface Highlight {
  id: number;
  cfi?: string;
  textExcerpt: string;
  note: string;
}

export interface NotesProps {
  currentCfi: string;
  fraction: number;
  excerpt(): string;
  selection?(): { text: string; chapter: string } | null;
  open(cfi: string): void;
}

export function Notes(p: NotesProps): JSX.Element {
  const [bookmarks, setBookmarks] = useState<ReaderBookmark[]>([]);
  const [highlights, setHighlights] = useState<Highlight[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const fail = (e: unknown) => setProblem(errorText(translations, e as UiError));

  useEffect(() => {
    api().readerBookmarks({}).then((l) => setBookmarks(l as ReaderBookmark[]), fail);
    api().readerAnnotations({}).then((l) => setHighlights(l as Highlight[]), () => setHighlights([]));
  }, []);

  const marked = bookmarks.some((b) => b.cfi === p.currentCfi);
  const toggleBookmark = () => {
    setProblem(null);
    const change = marked
      ? api().readerRemoveBookmark({ cfi: p.currentCfi })
      : api().readerAddBookmark({ bookmark: { cfi: p.currentCfi, fraction: p.fraction, excerpt: p.excerpt() } });
    change.then((l) => setBookmarks(l as ReaderBookmark[]), fail);
  };
  const highlight = () => {
    const picked = p.selection?.();
    if (!picked) return setProblem(t("reader.notes.selectFirst"));
    setProblem(null);
    api()
      .readerAddAnnotation({ annotation: { textExcerpt: picked.text, chapter: picked.chapter, cfi: p.currentCfi } })
      .then((a) => setHighlights((l) => [...l, a as Highlight]), fail);
  };
  const removeHighlight = (id: number) =>
    api().readerRemoveAnnotation({ id }).then((l) => setHighlights(l as Highlight[]), fail);

  return (
    <aside class="reader-side" aria-label={t("reader.notes.title")}>
      <div class="reader-row">
        <button class={marked ? "on" : ""} aria-pressed={marked} onClick={toggleBookmark}>
          {marked ? t("reader.notes.unmark") : t("reader.notes.mark")}
        </button>
        {p.selection && <button onClick={highlight}>{t("reader.notes.highlight")}</button>}
      </div>
      {problem && <p class="reader-problem" role="alert">{problem}</p>}
      <h2>{t("reader.notes.bookmarks")}</h2>
      {bookmarks.length === 0 && <p class="reader-empty">{t("reader.notes.noBookmarks")}</p>}
      <ul>
        {bookmarks.map((b) => (
          <li key={b.cfi}>
            <button class="reader-link" onClick={() => p.open(b.cfi)}>
              <span class="reader-pct">{Math.round(b.fraction * 100)}%</span> {b.excerpt || t("reader.notes.noExcerpt")}
            </button>
          </li>
        ))}
      </ul>
      <h2>{t("reader.notes.highlights")}</h2>
      {highlights.length === 0 && <p class="reader-empty">{t("reader.notes.noHighlights")}</p>}
      <ul>
        {highlights.map((h) => (
          <li key={h.id} class="reader-highlight">
            <button class="reader-link" disabled={!h.cfi} onClick={() => h.cfi && p.open(h.cfi)}>“{h.textExcerpt}”</button>
            {h.note && <p class="reader-note">{h.note}</p>}
            <button class="reader-small" aria-label={t("reader.notes.removeHighlight")} onClick={() => removeHighlight(h.id)}>×</button>
          </li>
        ))}
      </ul>
    </aside>
  );
}
