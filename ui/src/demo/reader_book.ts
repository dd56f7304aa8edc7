// The sample books of the reader page in demo mode: a small EPUB held in the
// page (served by a fetcher with the service's answer types), a comic whose
// pages are drawn as pictures, and the session answers that name them.
import type { Part } from "../reader/fetch";
import type { ReaderSessionInfo } from "../reader/session";

const enc = new TextEncoder();

const chapter = (title: string, paragraphs: string[]) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title></head>` +
  `<body><h1 id="top">${title}</h1>${paragraphs.map((p) => `<p>${p}</p>`).join("")}</body></html>`;

const LOREM =
  "The river ran slow and brown past the old mill, and on its banks the willows leaned as if to listen. " +
  "Nobody in the village remembered when the wheel last turned, yet every child knew the story of the miller’s daughter.";

const PARTS: Record<string, [string, string]> = {
  "META-INF/container.xml": [
    "application/xml",
    `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
  ],
  "OEBPS/content.opf": [
    "application/oebps-package+xml",
    `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">demo</dc:identifier><dc:title>The Mill on the River</dc:title></metadata>` +
      `<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/><item id="c1" href="text/one.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="text/two.xhtml" media-type="application/xhtml+xml"/><item id="c3" href="text/three.xhtml" media-type="application/xhtml+xml"/></manifest>` +
      `<spine><itemref idref="c1"/><itemref idref="c2"/><itemref idref="c3"/></spine></package>`,
  ],
  "OEBPS/nav.xhtml": [
    "application/xhtml+xml",
    `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc"><ol><li><a href="text/one.xhtml">The Mill</a></li><li><a href="text/two.xhtml">The Daughter</a></li><li><a href="text/three.xhtml">The Flood</a></li></ol></nav></body></html>`,
  ],
  "OEBPS/text/one.xhtml": ["application/xhtml+xml", chapter("The Mill", Array(14).fill(LOREM))],
  "OEBPS/text/two.xhtml": ["application/xhtml+xml", chapter("The Daughter", Array(20).fill(LOREM))],
  "OEBPS/text/three.xhtml": [
    "application/xhtml+xml",
    chapter("The Flood", [
      ...Array(9).fill(LOREM),
      `More about old mills: <a href="https://example.org/mills">the mill society</a>, or write to <a href="mailto:miller@example.org">the miller</a>.`,
    ]),
  ],
};

export async function demoFetcher(name: string, expectedType?: string): Promise<Part> {
  const part = PARTS[name];
  if (!part || (expectedType !== undefined && expectedType !== part[0])) throw new Error("reader_corrupt");
  return { type: part[0], bytes: enc.encode(part[1]).buffer as ArrayBuffer };
}

const COMIC_PAGES = 6;

export function demoComicPage(n: number): string {
  const hue = (n * 57) % 360;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="800" height="1200" viewBox="0 0 800 1200">` +
    `<rect width="800" height="1200" fill="#fff"/>` +
    `<rect x="40" y="40" width="720" height="520" fill="hsl(${hue},55%,70%)" stroke="#000" stroke-width="6"/>` +
    `<rect x="40" y="600" width="340" height="560" fill="hsl(${hue + 40},55%,70%)" stroke="#000" stroke-width="6"/>` +
    `<rect x="420" y="600" width="340" height="560" fill="hsl(${hue + 80},55%,70%)" stroke="#000" stroke-width="6"/>` +
    `<text x="400" y="320" font-size="120" text-anchor="middle" font-family="sans-serif">${n + 1}</text></svg>`;
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}

export function demoSession(kind: string | null): ReaderSessionInfo {
  const base = { bookKey: "d".repeat(64), baseUrl: "tabook://localhost/" + "0".repeat(32) + "/", frameCsp: true, selftest: false };
  if (kind === "comic")
    return {
      ...base,
      format: "cbz",
      fileName: "Harbour Lights 01.cbz",
      entries: [],
      comic: {
        isRtl: false,
        doublePages: [],
        frontCover: 0,
        pages: Array.from({ length: COMIC_PAGES }, (_, i) => ({ index: i, width: 800, height: 1200 })),
        bookId: 7,
        seriesId: 3,
        seriesName: "Harbour Lights",
        siblingVolumes: [
          { id: 7, title: "Harbour Lights 01", seriesIndex: 1, pages: COMIC_PAGES },
          { id: 8, title: "Harbour Lights 02", seriesIndex: 2, pages: 24 },
        ],
      },
    };
  if (kind === "pdf") return { ...base, format: "pdf", fileName: "Field Notes.pdf", entries: [{ name: "book.pdf", size: demoPdfBytes().length }] };
  if (kind === "failed")
    return { ...base, format: "epub", fileName: "Broken.epub", entries: [], failure: { code: "invalid_request", message: "reader.corrupt", detail: "reader_corrupt" } };
  return {
    ...base,
    format: "epub",
    fileName: "The Mill on the River.epub",
    entries: Object.entries(PARTS).map(([name, [, text]]) => ({ name, size: text.length })),
    there: kind === "there" ? { name: "Kobo Clara", fraction: 0.62 } : undefined,
  };
}

// Demo panels of the drawn pages: the three boxes in reading order.
export function demoPanels(rtl: boolean): number[][] {
  const top = [0.05, 0.033, 0.95, 0.467];
  const left = [0.05, 0.5, 0.475, 0.967];
  const right = [0.525, 0.5, 0.95, 0.967];
  return rtl ? [top, right, left] : [top, left, right];
}

// A small PDF made here: numbered pages with a coloured band and a line of
// text, an outline entry per page. `localStorage["tarnobooks.demo.pdf"]`
// (base64) replaces it, so a page test can bring a file of its own.
export function makeDemoPdf(pages: number): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => objects.push(body);
  const catalog = add("");
  const pageTree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const outlines = add("");
  const kids: number[] = [];
  const marks: number[] = [];
  for (let i = 0; i < pages; i++) {
    const hue = [(i * 0.37) % 1, 0.55, 0.8].map((v) => v.toFixed(2)).join(" ");
    const text = `BT /F1 36 Tf 72 640 Td (Page ${i + 1}) Tj ET BT /F1 14 Tf 72 600 Td (${LOREM.slice(0, 80).replace(/[()\\’]/g, "")}) Tj ET`;
    const stream = `${hue} rg 0 700 612 92 re f 0 0 0 rg ${text}`;
    const content = add(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  for (let i = 0; i < pages; i++) marks.push(add(""));
  marks.forEach((m, i) => {
    const links = (i > 0 ? ` /Prev ${marks[i - 1]} 0 R` : "") + (i < pages - 1 ? ` /Next ${marks[i + 1]} 0 R` : "");
    objects[m - 1] = `<< /Title (Part ${i + 1}) /Parent ${outlines} 0 R /Dest [${kids[i]} 0 R /Fit]${links} >>`;
  });
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pageTree} 0 R /Outlines ${outlines} 0 R >>`;
  objects[pageTree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${pages} >>`;
  objects[outlines - 1] = `<< /Type /Outlines /First ${marks[0]} 0 R /Last ${marks[pages - 1]} 0 R /Count ${pages} >>`;
  let out = "%PDF-1.7\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return enc.encode(out);
}

export function demoPdfBytes(): Uint8Array {
  try {
    const given = globalThis.localStorage?.getItem("tarnobooks.demo.pdf");
    if (given) return Uint8Array.from(atob(given), (c) => c.charCodeAt(0));
  } catch {
    // No storage or a bad value: the made-up sample serves.
  }
  return makeDemoPdf(DEMO_PDF_PAGES);
}

export const DEMO_PDF_PAGES = 5;

// The place each sample book was left at, kept like the position files so
// that reopening a demo book starts where it stopped.
const positionKey = (kind: string | null) => "tarnobooks.demo.position." + (kind ?? "book");

export function demoStoredPosition(kind: string | null): { cfi: string; fraction: number } | undefined {
  try {
    const p = JSON.parse(globalThis.localStorage?.getItem(positionKey(kind)) ?? "null") as { cfi?: unknown; fraction?: unknown } | null;
    return p && typeof p.cfi === "string" && typeof p.fraction === "number" ? { cfi: p.cfi, fraction: p.fraction } : undefined;
  } catch {
    return undefined;
  }
}

export function demoStorePosition(kind: string | null, position: { cfi: string; fraction: number }): void {
  try {
    globalThis.localStorage?.setItem(positionKey(kind), JSON.stringify({ cfi: position.cfi, fraction: position.fraction }));
  } catch {
    // Storage unavailable: the demo forgets the place.
  }
}
