import { describe, expect, it } from "vitest";
import { makeDemoPdf } from "../demo/reader_book";
import { canvasSize, pageExcerpt, pdfFraction, pdfPageOfFraction, pdfPosition, pdfScale, pdfStartPage, pdfTurn, rangeAnswerProblem, rangeHeader, textLayerVars, chapterOfPage, selectionExcerpt } from "./pdf_pages";
import { bytesRangeReader, loadFailure, pageTextContent, pageTextItems, schemeRangeReader, type FetchLike } from "./pdf_source";
import { PartError } from "./session";

describe("PDF positions", () => {
  it("saves a page in the page form with the comic's fraction", () => {
    expect(pdfPosition(0, 10)).toEqual({ cfi: "epubcfi(/6/2!/4:0)", fraction: 0 });
    expect(pdfPosition(9, 10)).toEqual({ cfi: "epubcfi(/6/20!/4:0)", fraction: 1 });
    expect(pdfPosition(0, 1).fraction).toBe(1);
    expect(pdfFraction(4, 9)).toBe(0.5);
  });

  it("starts at the saved page, kept within the book", () => {
    const cases: Array<[string, { cfi: string; fraction: number } | undefined, number, number]> = [
      ["no position", undefined, 12, 0],
      ["page 5", { cfi: "epubcfi(/6/12!/4:0)", fraction: 0.4 }, 12, 5],
      ["past the end (file shrank)", { cfi: "epubcfi(/6/200!/4:0)", fraction: 1 }, 12, 11],
      ["not the page form", { cfi: "epubcfi(/6/4[chap]!/4/2/1:0)", fraction: 0.3 }, 12, 0],
      ["empty book", { cfi: "epubcfi(/6/12!/4:0)", fraction: 0.4 }, 0, 0],
    ];
    for (const [name, position, count, page] of cases) expect(pdfStartPage(position, count), name).toBe(page);
    // A saved position reads back as the page it came from.
    for (let p = 0; p < 7; p++) expect(pdfStartPage(pdfPosition(p, 7), 7)).toBe(p);
  });

  it("finds the page of a fraction read elsewhere", () => {
    expect(pdfPageOfFraction(0.62, 11)).toBe(6);
    expect(pdfPageOfFraction(1.7, 11)).toBe(10);
    expect(pdfPageOfFraction(-1, 11)).toBe(0);
    expect(pdfPageOfFraction(Number.NaN, 11)).toBe(0);
    expect(pdfPageOfFraction(0.5, 1)).toBe(0);
    for (let p = 0; p < 9; p++) expect(pdfPageOfFraction(pdfFraction(p, 9), 9)).toBe(p);
  });

  it("turns within the book", () => {
    expect(pdfTurn(0, -1, 5)).toBe(0);
    expect(pdfTurn(3, 1, 5)).toBe(4);
    expect(pdfTurn(4, 1, 5)).toBe(4);
    expect(pdfTurn(2, 0, 0)).toBe(0);
  });
});

describe("PDF drawing sizes", () => {
  const letter = { width: 612, height: 792 };
  it("fits the page or the width", () => {
    expect(pdfScale(letter, { width: 1224, height: 792 }, "page")).toBe(1);
    expect(pdfScale(letter, { width: 1224, height: 792 }, "width")).toBe(2);
    expect(pdfScale(letter, { width: 0, height: 792 }, "page")).toBe(1);
    expect(pdfScale({ width: 1, height: 1 }, { width: 5000, height: 5000 }, "page")).toBe(8);
    expect(pdfScale({ width: 1e6, height: 1e6 }, { width: 100, height: 100 }, "page")).toBe(0.1);
  });
  it("keeps canvases under the browsers' limit", () => {
    expect(canvasSize(letter, 1, 2)).toEqual({ width: 1224, height: 1584, ratio: 2 });
    const big = canvasSize({ width: 14400, height: 14400 }, 1, 2);
    expect(big.width * big.height).toBeLessThanOrEqual(16_000_000);
  });
  it("makes a short excerpt of a page's text", () => {
    expect(pageExcerpt([{ str: "  A  " }, { str: "tale\n" }, {}])).toBe("A tale");
    expect(pageExcerpt([{ str: "x".repeat(300) }], 10)).toBe("xxxxxxxxx…");
  });
});

describe("PDF byte ranges", () => {
  it("asks for inclusive ends", () => {
    expect(rangeHeader(0, 65536)).toBe("bytes=0-65535");
  });

  it("accepts only the exact range asked", () => {
    const asked = { begin: 100, end: 200, size: 1000 };
    const cases: Array<[string, number, string | null, number, string | null]> = [
      ["exact", 206, "bytes 100-199/1000", 100, null],
      ["header hidden", 206, null, 100, null],
      ["whole file instead", 200, null, 1000, "reader_corrupt"],
      ["other range", 206, "bytes 0-99/1000", 100, "reader_corrupt"],
      ["other size", 206, "bytes 100-199/999", 100, "reader_corrupt"],
      ["short body", 206, "bytes 100-199/1000", 60, "reader_corrupt"],
      ["garbage header", 206, "bytes */1000", 100, "reader_corrupt"],
      ["refused", 416, "bytes */1000", 0, "reader_corrupt"],
      ["forbidden", 403, null, 0, "reader_forbidden"],
      ["too large", 413, null, 0, "reader_too_large"],
    ];
    for (const [name, status, range, length, want] of cases) expect(rangeAnswerProblem(asked, status, range, length), name).toBe(want);
  });

  const served = (file: Uint8Array, seen: string[]): FetchLike => async (_url, init) => {
    const range = (init.headers as Record<string, string>).Range;
    seen.push(range);
    const m = /^bytes=(\d+)-(\d+)$/.exec(range)!;
    const begin = Number(m[1]);
    const end = Math.min(Number(m[2]) + 1, file.length);
    return new Response(file.slice(begin, end), { status: 206, headers: { "Content-Range": `bytes ${begin}-${end - 1}/${file.length}` } });
  };

  it("reads ranges through the scheme with Range headers only", async () => {
    const file = Uint8Array.from({ length: 300 }, (_, i) => i % 256);
    const seen: string[] = [];
    const reader = schemeRangeReader("tabook://localhost/x/book.pdf", 300, served(file, seen));
    expect([...(await reader.read(10, 14))]).toEqual([10, 11, 12, 13]);
    expect(seen).toEqual(["bytes=10-13"]);
  });

  it("refuses bad ranges and bad answers without reading past the file", async () => {
    const file = new Uint8Array(300);
    const seen: string[] = [];
    const reader = schemeRangeReader("u", 300, served(file, seen));
    for (const [b, e] of [[0, 0], [5, 4], [-1, 3], [0, 301], [0.5, 3]]) await expect(reader.read(b, e)).rejects.toEqual(new PartError("reader_corrupt"));
    expect(seen).toEqual([]);
    // The file on disk shrank after the window opened: the answer is short.
    const shrunk = schemeRangeReader("u", 400, served(file, seen));
    await expect(shrunk.read(250, 350)).rejects.toBeInstanceOf(PartError);
    const down = schemeRangeReader("u", 300, async () => {
      throw new TypeError("network");
    });
    await expect(down.read(0, 10)).rejects.toEqual(new PartError("reader_corrupt"));
    const forbidden = schemeRangeReader("u", 300, async () => new Response(null, { status: 403 }));
    await expect(forbidden.read(0, 10)).rejects.toEqual(new PartError("reader_forbidden"));
  });

  it("names load failures for the failure view", () => {
    expect(loadFailure(new PartError("reader_too_large"))).toBe("reader_too_large");
    expect(loadFailure(Object.assign(new Error("x"), { name: "PasswordException" }))).toBe("reader_drm");
    expect(loadFailure(Object.assign(new Error("x"), { name: "InvalidPDFException" }))).toBe("reader_corrupt");
    expect(loadFailure(null)).toBe("reader_corrupt");
  });
});

describe("demo PDF", () => {
  it("is a PDF whose cross-reference table points at its objects", async () => {
    const bytes = makeDemoPdf(3);
    const text = new TextDecoder("latin1").decode(bytes);
    expect(text.startsWith("%PDF-1.7\n")).toBe(true);
    const start = Number(/startxref\n(\d+)/.exec(text)![1]);
    expect(text.slice(start, start + 4)).toBe("xref");
    const offsets = [...text.slice(start).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
    expect(offsets.length).toBeGreaterThan(3);
    offsets.forEach((o, i) => expect(text.slice(o, o + `${i + 1} 0 obj`.length)).toBe(`${i + 1} 0 obj`));
    expect(text.match(/\/Type \/Page /g)).toHaveLength(3);
    const reader = bytesRangeReader(bytes);
    expect(new TextDecoder().decode(await reader.read(0, 5))).toBe("%PDF-");
    await expect(reader.read(0, bytes.length + 1)).rejects.toBeInstanceOf(PartError);
  });
});

describe("PDF page text", () => {
  it("collects the items of every chunk of the text stream", async () => {
    const chunks = [{ items: [{ str: "A" }, { str: "tale" }] }, {}, { items: [{ str: "ends" }] }];
    const page = {
      streamTextContent: () =>
        new ReadableStream({
          start(c) {
            for (const chunk of chunks) c.enqueue(chunk);
            c.close();
          },
        }),
    };
    expect(pageExcerpt(await pageTextItems(page as never))).toBe("A tale ends");
  });
});

describe("PDF text layer", () => {
  const pageOf = (chunks: object[], asked: unknown[] = []) => ({
    streamTextContent: (options?: unknown) => {
      asked.push(options);
      return new ReadableStream({
        start(c) {
          for (const chunk of chunks) c.enqueue(chunk);
          c.close();
        },
      });
    },
  });

  it("gathers items, font styles and the language of every chunk, marked content included", async () => {
    const asked: unknown[] = [];
    const page = pageOf(
      [
        { items: [{ type: "beginMarkedContent" }, { str: "A" }], styles: { f1: { fontFamily: "serif" } }, lang: "en" },
        { items: [{ str: "tale" }, { type: "endMarkedContent" }], styles: { f2: { fontFamily: "sans-serif" } }, lang: "de" },
        {},
      ],
      asked,
    );
    const text = await pageTextContent(page as never);
    expect(text.items).toHaveLength(4);
    expect(Object.keys(text.styles)).toEqual(["f1", "f2"]);
    expect(text.lang).toBe("en");
    expect(asked).toEqual([{ includeMarkedContent: true }]);
    expect(pageExcerpt(text.items)).toBe("A tale");
  });

  it("answers an empty page and passes a broken stream's failure on", async () => {
    expect(await pageTextContent(pageOf([]) as never)).toEqual({ items: [], styles: {}, lang: null });
    const broken = { streamTextContent: () => new ReadableStream({ start: (c) => c.error(new Error("bad font")) }) };
    await expect(pageTextContent(broken as never)).rejects.toThrow("bad font");
  });

  it("sizes the layer by the page's scale, falling back to 1 for a scale that is no size", () => {
    const cases: Array<[number, string]> = [
      [1.5, "1.5"],
      [0.1, "0.1"],
      [0, "1"],
      [-2, "1"],
      [Number.NaN, "1"],
      [Number.POSITIVE_INFINITY, "1"],
    ];
    for (const [scale, factor] of cases) {
      expect(textLayerVars(scale), String(scale)).toEqual({ "--total-scale-factor": factor, "--scale-round-x": "1px", "--scale-round-y": "1px" });
    }
  });
});

describe("PDF highlights", () => {
  it("names the chapter a page belongs to from the outline", () => {
    const outline = [
      { title: "Part 1", page: 0 },
      { title: "Nowhere", page: null },
      { title: "Part 2", page: 3 },
      { title: "Part 2, first section", page: 3 },
      { title: "Appendix", page: 9 },
    ];
    const cases: Array<[number, string]> = [
      [0, "Part 1"],
      [2, "Part 1"],
      [3, "Part 2, first section"],
      [8, "Part 2, first section"],
      [9, "Appendix"],
      [40, "Appendix"],
    ];
    for (const [page, title] of cases) expect(chapterOfPage(outline, page), String(page)).toBe(title);
    expect(chapterOfPage([], 2)).toBe("");
    expect(chapterOfPage([{ title: "Late", page: 5 }], 2)).toBe("");
  });

  it("keeps selected text as one line of bounded length", () => {
    expect(selectionExcerpt("  Sheet 1\n of   the\ttest file \n")).toBe("Sheet 1 of the test file");
    expect(selectionExcerpt("")).toBe("");
    const long = selectionExcerpt("word ".repeat(1000));
    expect(long).toHaveLength(2000);
    expect(long.endsWith("…")).toBe(true);
  });
});
