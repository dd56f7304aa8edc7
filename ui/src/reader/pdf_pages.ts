// The PDF view's rules that need no renderer: where a page stands in the book
// (the position form the comic pages use, one spine step per page), how a
// byte range is asked of the reader scheme and how its answer is checked, and
// the scale that fits a page into the view.
import { parsePlaceCfi, placeCfi, type PartFailure, type ReaderPosition } from "./session";

export type PdfFit = "page" | "width";

// The first bytes fetched before the renderer starts: enough for the header
// and, for small files, the whole book.
export const PDF_HEAD_BYTES = 65536;

// Fraction of the book before a page; the last page counts as the end.
export function pdfFraction(page: number, count: number): number {
  if (count <= 1) return 1;
  return Math.min(1, Math.max(0, page / (count - 1)));
}

// The page at a fraction of the book (the inverse of pdfFraction).
export function pdfPageOfFraction(fraction: number, count: number): number {
  if (count <= 1 || !Number.isFinite(fraction)) return 0;
  return Math.round(Math.min(1, Math.max(0, fraction)) * (count - 1));
}

export function pdfPosition(page: number, count: number): ReaderPosition {
  return { cfi: placeCfi(page, 0), fraction: pdfFraction(page, count) };
}

// The page a saved position names, kept within the book; page 0 when the
// position is missing or not of the page form.
export function pdfStartPage(position: ReaderPosition | undefined, count: number): number {
  if (count <= 0) return 0;
  const place = position ? parsePlaceCfi(position.cfi) : null;
  const page = place ? place.item : 0;
  return Math.min(count - 1, Math.max(0, page));
}

export function pdfTurn(page: number, step: number, count: number): number {
  return Math.min(Math.max(0, count - 1), Math.max(0, page + step));
}

// The Range header for bytes [begin, end).
export function rangeHeader(begin: number, end: number): string {
  return `bytes=${begin}-${end - 1}`;
}

// Checks a byte-range answer against what was asked. A missing Content-Range
// is accepted (the header may be hidden from the page); a present one must
// name exactly the asked range of a file of the known size.
export function rangeAnswerProblem(
  asked: { begin: number; end: number; size: number },
  status: number,
  contentRange: string | null,
  length: number,
): PartFailure | null {
  if (status === 413) return "reader_too_large";
  if (status === 403) return "reader_forbidden";
  if (status !== 206) return "reader_corrupt";
  if (contentRange !== null) {
    const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(contentRange.trim());
    if (!m || Number(m[1]) !== asked.begin || Number(m[2]) !== asked.end - 1 || Number(m[3]) !== asked.size) return "reader_corrupt";
  }
  return length === asked.end - asked.begin ? null : "reader_corrupt";
}

// A valid range of the file: begin before end, both within the file.
export function rangeValid(begin: number, end: number, size: number): boolean {
  return Number.isSafeInteger(begin) && Number.isSafeInteger(end) && begin >= 0 && begin < end && end <= size;
}

// Scale from PDF points to CSS pixels that shows the page whole ("page") or
// as wide as the view ("width"), never below a tenth nor above eight times.
export function pdfScale(page: { width: number; height: number }, view: { width: number; height: number }, fit: PdfFit): number {
  if (!(page.width > 0 && page.height > 0 && view.width > 0 && view.height > 0)) return 1;
  const across = view.width / page.width;
  const scale = fit === "width" ? across : Math.min(across, view.height / page.height);
  return Math.min(8, Math.max(0.1, scale));
}

// The canvas size in device pixels for a page drawn at a CSS scale; capped so
// one canvas never passes 16 million pixels (browsers refuse larger ones).
export function canvasSize(page: { width: number; height: number }, scale: number, ratio: number): { width: number; height: number; ratio: number } {
  let r = Math.max(1, ratio);
  const area = page.width * scale * page.height * scale;
  const cap = 16_000_000;
  if (area * r * r > cap) r = Math.max(0.25, Math.sqrt(cap / Math.max(1, area)));
  return { width: Math.max(1, Math.floor(page.width * scale * r)), height: Math.max(1, Math.floor(page.height * scale * r)), ratio: r };
}

// The text of a page as a short excerpt for a bookmark.
export function pageExcerpt(items: Array<{ str?: string }>, limit = 160): string {
  const text = items
    .map((i) => i.str ?? "")
    .join(" ")
    .replace(/\s+/g, " ")
    .trim();
  return text.length > limit ? text.slice(0, limit - 1).trimEnd() + "…" : text;
}

// The custom properties that size a page's text layer to the page drawn at a
// CSS scale: pdf.js lays its spans out in page points times this factor and
// rounds the layer down to whole pixels, as the canvas size is.
export function textLayerVars(scale: number): Record<string, string> {
  const factor = Number.isFinite(scale) && scale > 0 ? scale : 1;
  return { "--total-scale-factor": String(factor), "--scale-round-x": "1px", "--scale-round-y": "1px" };
}

// The chapter a page belongs to: the title of the outline entry that starts
// last at or before the page (the deeper entry when several start on it);
// "" when none does.
export function chapterOfPage(outline: ReadonlyArray<{ title: string; page: number | null }>, page: number): string {
  let found: { title: string; page: number } | null = null;
  for (const entry of outline) {
    if (entry.page === null || entry.page > page) continue;
    if (!found || entry.page >= found.page) found = { title: entry.title, page: entry.page };
  }
  return found?.title ?? "";
}

// Selected text as a highlight keeps it: white space runs made one space,
// at most 2000 characters (a whole page selected stays one excerpt).
export function selectionExcerpt(raw: string, limit = 2000): string {
  const text = raw.replace(/\s+/g, " ").trim();
  return text.length > limit ? text.slice(0, limit - 1).trimEnd() + "…" : text;
}
