// Loading a PDF for drawing: the renderer gets the file in pieces through
// byte ranges of the book's one URL (or, in demo mode, of a sample held in the
// page), never the whole file at once. Its worker is built into the page, so
// nothing is fetched but the book's own ranges.
import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { isDemo } from "../shell/api";
import { BuiltInDataFactory } from "./pdf_data";
import { PDF_HEAD_BYTES, rangeAnswerProblem, rangeHeader, rangeValid } from "./pdf_pages";
import { PartError, partUrl } from "./session";

// Reads bytes [begin, end) of one file of known size.
export interface RangeReader {
  size: number;
  read(begin: number, end: number): Promise<Uint8Array>;
}

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

export function schemeRangeReader(url: string, size: number, fetcher: FetchLike = fetch): RangeReader {
  return {
    size,
    async read(begin, end) {
      if (!rangeValid(begin, end, size)) throw new PartError("reader_corrupt");
      let answer: Response;
      try {
        answer = await fetcher(url, { headers: { Range: rangeHeader(begin, end) }, credentials: "omit", cache: "no-store" });
      } catch {
        throw new PartError("reader_corrupt");
      }
      const bytes = answer.status === 206 ? new Uint8Array(await answer.arrayBuffer()) : new Uint8Array();
      const problem = rangeAnswerProblem({ begin, end, size }, answer.status, answer.headers.get("content-range"), bytes.length);
      if (problem) throw new PartError(problem);
      return bytes;
    },
  };
}

export function bytesRangeReader(bytes: Uint8Array): RangeReader {
  return {
    size: bytes.length,
    async read(begin, end) {
      if (!rangeValid(begin, end, bytes.length)) throw new PartError("reader_corrupt");
      return bytes.slice(begin, end);
    },
  };
}

export async function bookRangeReader(baseUrl: string, size: number): Promise<RangeReader> {
  if (isDemo()) {
    const demo = await import("../demo/reader_book");
    return bytesRangeReader(demo.demoPdfBytes());
  }
  return schemeRangeReader(partUrl(baseUrl, "book.pdf"), size);
}

// "1.7" from the leading bytes of a PDF; null when they are no PDF header.
export function pdfVersion(head: string): string | null {
  const m = /%PDF-(\d\.\d)/.exec(head.slice(0, 1024));
  return m ? m[1] : null;
}

export interface OpenedPdf {
  doc: PDFDocumentProxy;
  version: string;
  // The renderer's text layer: selectable text laid over a drawn page.
  TextLayer: typeof import("pdfjs-dist").TextLayer;
  close(): void;
}

// What a failed load means to the reader: a password-protected file counts
// as protected, a range that failed keeps its own reason, anything else is a
// damaged file.
export function loadFailure(error: unknown): "reader_drm" | "reader_too_large" | "reader_forbidden" | "reader_corrupt" {
  if (error instanceof PartError) return error.detail;
  const name = (error as { name?: string } | null)?.name;
  if (name === "PasswordException") return "reader_drm";
  return "reader_corrupt";
}

let workerPort: Worker | null = null;

async function loadRenderer(): Promise<typeof import("pdfjs-dist")> {
  const [pdfjs, worker] = await Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?worker&inline")]);
  if (!workerPort) {
    workerPort = new worker.default();
    pdfjs.GlobalWorkerOptions.workerPort = workerPort;
  }
  return pdfjs;
}

// Opens the PDF behind a range reader. `onRangeFailure` hears of a range that
// could not be read after the document opened (the page then stays blank).
export async function openPdf(reader: RangeReader, onRangeFailure: (e: unknown) => void): Promise<OpenedPdf> {
  // The renderer loads while the first bytes are on their way.
  const library = loadRenderer();
  library.catch(() => undefined);
  const head = await reader.read(0, Math.min(reader.size, PDF_HEAD_BYTES));
  const version = pdfVersion(new TextDecoder("latin1").decode(head.subarray(0, 1024)));
  if (!version) throw new PartError("reader_corrupt");
  const pdfjs = await library;
  class Transport extends pdfjs.PDFDataRangeTransport {
    requestDataRange(begin: number, end: number): void {
      reader.read(begin, Math.min(end, reader.size)).then((chunk) => this.onDataRange(begin, chunk), onRangeFailure);
    }
  }
  const transport = new Transport(reader.size, head, head.length === reader.size);
  const task: PDFDocumentLoadingTask = pdfjs.getDocument({
    range: transport,
    length: reader.size,
    rangeChunkSize: PDF_HEAD_BYTES,
    // Only the pages shown are fetched; a large file is never read whole.
    disableAutoFetch: true,
    disableStream: true,
    // The page's policy allows neither evaluated code nor WebAssembly, nor
    // fetching its own files: built-in data comes from bundled modules. The
    // two addresses only tell the renderer that the data exists.
    isEvalSupported: false,
    useWasm: false,
    useWorkerFetch: false,
    BinaryDataFactory: BuiltInDataFactory,
    cMapUrl: "pdf-cmaps/",
    cMapPacked: true,
    standardFontDataUrl: "pdf-fonts/",
    enableXfa: false,
    verbosity: 0,
  });
  try {
    const doc = await task.promise;
    return { doc, version, TextLayer: pdfjs.TextLayer, close: () => void task.destroy() };
  } catch (e) {
    void task.destroy();
    throw e;
  }
}

// The text of a page as one content record (items, their font styles, the
// language). Read from the text stream by hand: WebKit's streams cannot be
// walked with for-await, which pdf.js's own getTextContent does.
export interface PageText {
  items: Array<{ str?: string }>;
  styles: Record<string, unknown>;
  lang: string | null;
}

export async function pageTextContent(page: Pick<PDFPageProxy, "streamTextContent">): Promise<PageText> {
  const reader = page.streamTextContent({ includeMarkedContent: true }).getReader();
  const text: PageText = { items: [], styles: {}, lang: null };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return text;
    const chunk = value as Partial<PageText>;
    for (const item of chunk.items ?? []) text.items.push(item);
    Object.assign(text.styles, chunk.styles ?? {});
    text.lang ??= chunk.lang ?? null;
  }
}

export async function pageTextItems(page: Pick<PDFPageProxy, "streamTextContent">): Promise<Array<{ str?: string }>> {
  return (await pageTextContent(page)).items;
}
