// Turning one book document into what the reader's frame shows: parsed, the
// content policy put first in its head, its pictures and style sheets
// fetched from the book and handed over as blob addresses, and the reader's
// own style (size, theme, paged or scrolled) added last.
import type { PartFetcher } from "./fetch";
import { resolveBookPath, type ManifestItem } from "./epub";

export interface LookSettings {
  fontSize: number; // percent
  theme: "light" | "sepia" | "dark";
  paged: boolean;
  // The reading font the user chose; an imported one also has its id.
  font?: string;
  fontId?: string;
}

export const THEME_COLOURS: Record<LookSettings["theme"], { bg: string; fg: string }> = {
  light: { bg: "#fdfcf8", fg: "#1e1e22" },
  sepia: { bg: "#f6efdf", fg: "#3b2f22" },
  dark: { bg: "#161a17", fg: "#e4e2dc" },
};

// A family name for CSS: quoted, with quotes and backslashes escaped.
export function cssFamily(name: string): string {
  return `"${name.replace(/[\u0000-\u001f\u007f]/g, "").replace(/["\\]/g, (c) => `\\${c}`)}"`;
}

// The chosen font for the book's text (and the face of an imported one,
// served to the frame as a blob address).
function fontStyle(look: LookSettings, faceUrl?: string): string {
  if (!look.font) return "";
  const generic = /^(serif|sans-serif|monospace)$/.test(look.font) ? look.font : `${cssFamily(look.font)},serif`;
  const face = faceUrl ? `@font-face{font-family:${cssFamily(look.font)};src:url("${faceUrl}");}` : "";
  return `${face}body,body *{font-family:${generic} !important;}`;
}

export function readerStyle(look: LookSettings, faceUrl?: string): string {
  const c = THEME_COLOURS[look.theme];
  const base =
    fontStyle(look, faceUrl) +
    `mark[data-tb-aloud]{background:${look.theme === "dark" ? "#5b4a16" : "#ffe58a"};color:inherit;border-radius:2px;}` +
    `html{background:${c.bg};color:${c.fg};font-size:${look.fontSize}%;}` +
    `body{margin:0;padding:2.5rem 3rem;box-sizing:border-box;line-height:1.55;font-family:Literata,Georgia,serif;}` +
    `img,svg,video{max-width:100%;height:auto;}a{color:inherit;}`;
  if (!look.paged) return base + "html{overflow-y:auto;}";
  return base + "html{height:100vh;overflow:hidden;column-width:100vw;column-gap:0;column-fill:auto;}" +
    "body{min-height:100vh;}img,svg{max-height:90vh;break-inside:avoid;}";
}

export interface PreparedChapter {
  url: string;
  // The chapter's links as the book wrote them, by the number in their
  // stand-in address (see LINK_MARK).
  links: string[];
  release(): void;
}

// Every link of a chapter points at "#tb-link-<n>" in the frame. Following
// one then only changes the frame's fragment, which the page notices and
// acts on: it may not hear clicks inside the frame at all (WebKit runs no
// listeners in a frame whose scripts are off), and a real address there
// would navigate.
export const LINK_MARK = "#tb-link-";

export function linkOfFragment(hash: string, links: readonly string[]): string | null {
  if (!hash.startsWith(LINK_MARK)) return null;
  const digits = hash.slice(LINK_MARK.length);
  if (!/^\d{1,7}$/.test(digits)) return null;
  return links[Number(digits)] ?? null;
}

// Swaps each link's address for its stand-in and answers the originals.
export function markLinks(doc: Document): string[] {
  const links: string[] = [];
  for (const a of Array.from(doc.getElementsByTagNameNS("*", "a"))) {
    const href = a.getAttribute("href");
    if (href === null) continue;
    a.setAttribute("href", LINK_MARK + links.length);
    links.push(href);
  }
  return links;
}

const XLINK = "http://www.w3.org/1999/xlink";

export async function prepareChapter(
  text: string,
  path: string,
  fetchPart: PartFetcher,
  items: Map<string, ManifestItem>,
  look: LookSettings,
  frameCsp: boolean,
  faceUrl?: string,
): Promise<PreparedChapter> {
  let doc = new DOMParser().parseFromString(text, "application/xhtml+xml");
  if (doc.getElementsByTagName("parsererror").length > 0) doc = new DOMParser().parseFromString(text, "text/html");
  const xhtml = doc.documentElement.namespaceURI ?? "http://www.w3.org/1999/xhtml";
  let head = doc.getElementsByTagNameNS("*", "head")[0];
  if (!head) {
    head = doc.createElementNS(xhtml, "head");
    doc.documentElement.insertBefore(head, doc.documentElement.firstChild);
  }
  if (frameCsp) {
    const meta = doc.createElementNS(xhtml, "meta");
    meta.setAttribute("http-equiv", "Content-Security-Policy");
    meta.setAttribute("content", (await import("./session")).FRAME_CSP);
    head.insertBefore(meta, head.firstChild);
  }
  const urls: string[] = [];
  const blobOf = async (ref: string): Promise<string | null> => {
    if (ref.startsWith("data:")) return ref;
    const target = resolveBookPath(path, ref).split("#")[0];
    const item = items.get(target);
    if (!item) return null;
    try {
      const part = await fetchPart(target, item.type);
      const url = URL.createObjectURL(new Blob([part.bytes], { type: item.type }));
      urls.push(url);
      return url;
    } catch {
      return null;
    }
  };
  const jobs: Promise<void>[] = [];
  for (const img of Array.from(doc.getElementsByTagNameNS("*", "img"))) {
    const src = img.getAttribute("src");
    if (src) jobs.push(blobOf(src).then((u) => (u ? img.setAttribute("src", u) : img.removeAttribute("src"))));
  }
  for (const image of Array.from(doc.getElementsByTagNameNS("*", "image"))) {
    const href = image.getAttributeNS(XLINK, "href") ?? image.getAttribute("href");
    if (href)
      jobs.push(
        blobOf(href).then((u) => {
          image.removeAttributeNS(XLINK, "href");
          if (u) image.setAttribute("href", u);
          else image.removeAttribute("href");
        }),
      );
  }
  for (const link of Array.from(doc.getElementsByTagNameNS("*", "link"))) {
    const href = link.getAttribute("href");
    if ((link.getAttribute("rel") ?? "").toLowerCase().includes("stylesheet") && href)
      jobs.push(blobOf(href).then((u) => (u ? link.setAttribute("href", u) : link.remove())));
    else link.remove();
  }
  await Promise.all(jobs);
  const links = markLinks(doc);
  const style = doc.createElementNS(xhtml, "style");
  style.textContent = readerStyle(look, faceUrl);
  head.appendChild(style);
  const html = doc.contentType === "text/html";
  const serialized = html ? "<!doctype html>" + doc.documentElement.outerHTML : new XMLSerializer().serializeToString(doc);
  const url = URL.createObjectURL(new Blob([serialized], { type: html ? "text/html" : "application/xhtml+xml" }));
  urls.push(url);
  return { url, links, release: () => urls.forEach((u) => URL.revokeObjectURL(u)) };
}
