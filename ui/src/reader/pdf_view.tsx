// A PDF in the reader window: one page at a time drawn by pdf.js on a canvas,
// fitted to the window or to its width, with the outline as contents, the
// window's bookmarks and the same saving of the place as the other books.
// Over the drawn page lies its text layer (transparent text at the places of
// the drawn words), so the text can be selected and copied; only the page on
// show has one, made again with the canvas at every change of size.
// The file reaches the renderer only in byte ranges (see pdf_source).
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import { formatNumber, t, tvWith, translations } from "../i18n/i18n";
import { readerAction } from "./keys";
import { Notes } from "./notes";
import { canvasSize, chapterOfPage, pageExcerpt, pdfFraction, pdfPageOfFraction, pdfPosition, pdfScale, pdfStartPage, pdfTurn, selectionExcerpt, textLayerVars, type PdfFit } from "./pdf_pages";
import { bookRangeReader, loadFailure, openPdf, pageTextContent, type OpenedPdf, type PageText } from "./pdf_source";
import { parsePlaceCfi, placeCfi, type ReaderSessionInfo } from "./session";
import { Toolbar, type Panel } from "./toolbar";
import { useReading } from "./use_reading";
import { reportMarkAfterPaint } from "./marks";

interface OutlineEntry {
  title: string;
  depth: number;
  page: number | null;
}

export function PdfView({ info, onFailure }: { info: ReaderSessionInfo; onFailure: (d: string) => void }): JSX.Element {
  const [pdf, setPdf] = useState<OpenedPdf | null>(null);
  const [count, setCount] = useState(0);
  const [page, setPage] = useState(0);
  const [fit, setFit] = useState<PdfFit>("page");
  const [panel, setPanel] = useState<Panel>(null);
  const [outline, setOutline] = useState<OutlineEntry[] | null>(null);
  const [view, setView] = useState({ width: 0, height: 0 });
  const [there, setThere] = useState(info.there);
  const stage = useRef<HTMLDivElement>(null);
  const sheet = useRef<HTMLDivElement>(null);
  const text = useRef("");
  const picked = useRef("");
  const drawn = useRef(false);
  const turnedAt = useRef<number | null>(null);
  const reading = useReading(4000);
  const size = info.entries[0]?.size ?? 0;

  useEffect(() => {
    let gone = false;
    let opened: OpenedPdf | null = null;
    const fail = (e: unknown) => !gone && onFailure(loadFailure(e));
    void (async () => {
      try {
        opened = await openPdf(await bookRangeReader(info.baseUrl, size), fail);
        if (gone) return opened.close();
        const pages = opened.doc.numPages;
        if (pages < 1) throw new Error("no pages");
        setCount(pages);
        setPage(pdfStartPage(info.position, pages));
        setPdf(opened);
        void readOutline(opened.doc).then((o) => !gone && setOutline(o), () => !gone && setOutline([]));
      } catch (e) {
        fail(e);
      }
    })();
    return () => {
      gone = true;
      opened?.close();
    };
  }, []);

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const measure = () => setView({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (count > 0) reading.placeChanged(pdfPosition(page, count));
  }, [page, count]);

  // The text last selected on the page shown, for a highlight: kept while
  // the selection moves outside the page (a click on the toolbar or the
  // bookmarks panel), dropped when it collapses on the page or the page turns.
  useEffect(() => {
    picked.current = "";
    const changed = () => {
      const selection = document.getSelection();
      const on = selection?.anchorNode && sheet.current?.contains(selection.anchorNode);
      if (on) picked.current = selectionExcerpt(selection.toString());
    };
    document.addEventListener("selectionchange", changed);
    return () => document.removeEventListener("selectionchange", changed);
  }, [page]);

  useEffect(() => {
    if (!pdf || view.width <= 0 || view.height <= 0) return;
    let task: RenderTask | null = null;
    let layerTask: { cancel(): void } | null = null;
    let gone = false;
    void (async () => {
      try {
        const p = await pdf.doc.getPage(page + 1);
        if (gone) return;
        const base = p.getViewport({ scale: 1 });
        const scale = pdfScale(base, view, fit);
        const px = canvasSize(base, scale, globalThis.devicePixelRatio || 1);
        const canvas = document.createElement("canvas");
        canvas.width = px.width;
        canvas.height = px.height;
        canvas.style.width = `${Math.floor(base.width * scale)}px`;
        canvas.style.height = `${Math.floor(base.height * scale)}px`;
        canvas.setAttribute("role", "img");
        canvas.setAttribute("aria-label", tvWith(translations, "reader.status.page", { n: page + 1, total: count }));
        task = p.render({ canvas, viewport: p.getViewport({ scale: scale * px.ratio }) });
        // The text is read while the page draws; it words bookmarks and
        // fills the text layer. A page without readable text has neither.
        const content = pageTextContent(p).catch(() => null);
        await task.promise;
        if (gone) return;
        const layer = document.createElement("div");
        layer.className = "textLayer";
        for (const [name, value] of Object.entries(textLayerVars(scale))) layer.style.setProperty(name, value);
        sheet.current?.replaceChildren(canvas, layer);
        if (stage.current) stage.current.scrollTop = 0;
        if (!drawn.current) {
          drawn.current = true;
          reportMarkAfterPaint("first-page", info.selftest, { cfi: placeCfi(page, 0) });
        } else if (turnedAt.current !== null) {
          reportMarkAfterPaint("page-turn", info.selftest, { cfi: placeCfi(page, 0) }, turnedAt.current);
        }
        turnedAt.current = null;
        const found = await content;
        if (gone || !found) return;
        text.current = pageExcerpt(found.items);
        await fillTextLayer(pdf, found, layer, p.getViewport({ scale }), (made) => (layerTask = made), () => gone);
      } catch (e) {
        if ((e as { name?: string } | null)?.name !== "RenderingCancelledException" && !gone) onFailure(loadFailure(e));
      }
    })();
    text.current = "";
    return () => {
      gone = true;
      task?.cancel();
      layerTask?.cancel();
    };
  }, [pdf, page, fit, view.width, view.height]);

  const turn = (step: number) => {
    turnedAt.current = performance.now();
    setPage((at) => pdfTurn(at, step, count));
  };
  const goPage = (target: number) => {
    turnedAt.current = performance.now();
    setPage(pdfTurn(target, 0, count));
  };

  const keyRef = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyRef.current = (e: KeyboardEvent) => {
    const action = readerAction(e);
    if (!action) return;
    if (action === "close") window.__taReaderCloseRequested?.();
    else if (action === "next" || action === "nextChapter") turn(1);
    else if (action === "previous" || action === "previousChapter") turn(-1);
    else if (action === "first") goPage(0);
    else if (action === "last") goPage(count - 1);
    else if (action === "biggerText") setFit("width");
    else if (action === "smallerText") setFit("page");
    else if (action === "contents") setPanel((p) => (p === "contents" ? null : "contents"));
    else if (action === "bookmark") setPanel("notes");
    else if (action === "escape") setPanel(null);
    else return;
    e.preventDefault();
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const progress = count > 0 ? pdfFraction(page, count) : 0;
  const pageText = count > 0 ? tvWith(translations, "reader.status.page", { n: page + 1, total: count }) : "";

  return (
    <div class="reader reader-pdf">
      <Toolbar
        title={info.fileName}
        panel={panel}
        setPanel={setPanel}
        progress={progress}
        onPrevious={() => turn(-1)}
        onNext={() => turn(1)}
        extra={
          <button aria-pressed={fit === "width"} class={fit === "width" ? "on" : ""} onClick={() => setFit(fit === "width" ? "page" : "width")}>
            {t("reader.pdf.fitWidth")}
          </button>
        }
      />
      {there && count > 0 && (
        <div class="reader-offer" role="status">
          <span>{tvWith(translations, "reader.there.offer", { n: Math.round(there.fraction * 100), device: there.name })}</span>
          <button onClick={() => { goPage(pdfPageOfFraction(there.fraction, count)); setThere(undefined); }}>{t("reader.there.go")}</button>
          <button onClick={() => setThere(undefined)}>{t("reader.there.stay")}</button>
        </div>
      )}
      <div class="reader-body">
        {panel === "contents" && (
          <nav class="reader-side" aria-label={t("reader.contents.title")}>
            <h2>{t("reader.contents.title")}</h2>
            {outline !== null && outline.length === 0 && <p class="reader-empty">{t("reader.contents.empty")}</p>}
            <ul>
              {(outline ?? []).map((entry, i) => (
                <li key={i} style={{ paddingInlineStart: `${entry.depth}em` }}>
                  <button
                    class="reader-link"
                    disabled={entry.page === null}
                    onClick={() => {
                      if (entry.page !== null) goPage(entry.page);
                      setPanel(null);
                    }}
                  >
                    {entry.title}
                  </button>
                </li>
              ))}
            </ul>
          </nav>
        )}
        {panel === "notes" && (
          <Notes
            currentCfi={placeCfi(page, 0)}
            fraction={progress}
            excerpt={() => text.current || pageText}
            selection={() => (picked.current ? { text: picked.current, chapter: chapterOfPage(outline ?? [], page) } : null)}
            open={(cfi) => {
              const p = parsePlaceCfi(cfi);
              if (p && p.item < count) goPage(p.item);
            }}
          />
        )}
        <div class="reader-stage pdf-stage">
          <button class="reader-edge prev" aria-label={t("reader.toolbar.previous")} onClick={() => turn(-1)} />
          <div ref={stage} class={`pdf-scroll fit-${fit}`}>
            <div ref={sheet} class="pdf-page" data-page={pdf ? page + 1 : undefined} />
            {!pdf && <p class="reader-loading">{t("reader.loading")}</p>}
          </div>
          <button class="reader-edge next" aria-label={t("reader.toolbar.next")} onClick={() => turn(1)} />
        </div>
      </div>
      <footer class="reader-status">
        <span>{pageText}</span>
        <span>
          {pdf
            ? tvWith(translations, "reader.pdf.facts", { version: pdf.version, size: formatNumber(translations.language, size / 1_000_000, 1) })
            : ""}
        </span>
      </footer>
    </div>
  );
}

type TextLayerOptions = ConstructorParameters<OpenedPdf["TextLayer"]>[0];

// Lays the page's text over the drawn page. A text layer that cannot be made
// leaves the page readable, only without selectable text.
async function fillTextLayer(
  pdf: OpenedPdf,
  content: PageText,
  container: HTMLDivElement,
  viewport: TextLayerOptions["viewport"],
  made: (layer: { cancel(): void }) => void,
  gone: () => boolean,
): Promise<void> {
  if (content.items.length === 0) return;
  try {
    const layer = new pdf.TextLayer({ textContentSource: content as unknown as TextLayerOptions["textContentSource"], container, viewport });
    made(layer);
    await layer.render();
  } catch (e) {
    if (!gone()) console.warn("reader: the page's text layer was not made", e);
    return;
  }
  // While a selection is being dragged, a block behind the words fills the
  // layer, so a drag that leaves the words (past a line's end, into a margin)
  // still ends inside the text instead of losing its end point.
  const end = document.createElement("div");
  end.className = "endOfContent";
  container.append(end);
  container.addEventListener("mousedown", () => {
    container.classList.add("selecting");
    window.addEventListener("mouseup", () => container.classList.remove("selecting"), { once: true });
  });
}

interface RawOutline {
  title: string;
  dest: string | unknown[] | null;
  items: RawOutline[];
}

const OUTLINE_LIMIT = 2000;

// The outline flattened in reading order with each entry's page (null when
// its destination leads nowhere in this file); at most 2000 entries.
async function readOutline(doc: PDFDocumentProxy): Promise<OutlineEntry[]> {
  const raw = ((await doc.getOutline()) ?? []) as RawOutline[];
  const out: OutlineEntry[] = [];
  const walk = async (items: RawOutline[], depth: number) => {
    for (const item of items) {
      if (out.length >= OUTLINE_LIMIT) return;
      out.push({ title: item.title.trim() || "…", depth, page: await destinationPage(doc, item.dest) });
      if (depth < 8) await walk(item.items ?? [], depth + 1);
    }
  };
  await walk(raw, 0);
  return out;
}

async function destinationPage(doc: PDFDocumentProxy, dest: string | unknown[] | null): Promise<number | null> {
  try {
    const explicit = typeof dest === "string" ? await doc.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const target = explicit[0];
    if (Number.isInteger(target)) return target as number;
    if (target && typeof target === "object") return await doc.getPageIndex(target as { num: number; gen: number });
    return null;
  } catch {
    return null;
  }
}
