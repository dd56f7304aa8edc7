// Reading an EPUB's package in the page: the container names the package
// document, whose manifest and spine give the chapters in reading order and
// whose navigation document (or NCX) gives the table of contents.
import type { PartFetcher } from "./fetch";
import { textOf } from "./fetch";

export interface ManifestItem {
  id: string;
  href: string; // book path
  type: string;
  properties: string[];
}

export interface TocEntry {
  label: string;
  href: string; // book path, maybe with a fragment
  depth: number;
}

export interface EpubPackage {
  title: string;
  items: Map<string, ManifestItem>; // by book path
  spine: ManifestItem[];
  toc: TocEntry[];
}

// Joins a relative reference to the folder of `base` (book paths, "/" separated).
export function resolveBookPath(base: string, ref: string): string {
  const [pathPart, fragment] = ref.split("#", 2);
  const parts = base.split("/").slice(0, -1);
  for (const seg of decodeURIComponent(pathPart).split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") parts.pop();
    else parts.push(seg);
  }
  const joined = pathPart === "" ? base : parts.join("/");
  return fragment !== undefined ? `${joined}#${fragment}` : joined;
}

function parseXml(text: string): Document {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new Error("reader_corrupt");
  return doc;
}

function byLocalName(root: Document | Element, name: string): Element[] {
  return Array.from(root.getElementsByTagNameNS("*", name));
}

export async function loadPackage(fetchPart: PartFetcher): Promise<EpubPackage> {
  const container = parseXml(textOf(await fetchPart("META-INF/container.xml")));
  const rootfile = byLocalName(container, "rootfile")[0]?.getAttribute("full-path");
  if (!rootfile) throw new Error("reader_corrupt");
  const opf = parseXml(textOf(await fetchPart(rootfile)));
  const items = new Map<string, ManifestItem>();
  const byId = new Map<string, ManifestItem>();
  for (const el of byLocalName(opf, "item")) {
    const href = el.getAttribute("href");
    const id = el.getAttribute("id");
    if (!href || !id) continue;
    const item: ManifestItem = {
      id,
      href: resolveBookPath(rootfile, href),
      type: (el.getAttribute("media-type") ?? "").toLowerCase(),
      properties: (el.getAttribute("properties") ?? "").split(/\s+/).filter(Boolean),
    };
    items.set(item.href, item);
    byId.set(id, item);
  }
  const spine: ManifestItem[] = [];
  for (const ref of byLocalName(opf, "itemref")) {
    const item = byId.get(ref.getAttribute("idref") ?? "");
    if (item && ref.getAttribute("linear") !== "no") spine.push(item);
  }
  const title = byLocalName(opf, "title")[0]?.textContent?.trim() ?? "";
  const toc = await loadToc(fetchPart, [...items.values()], byLocalName(opf, "spine")[0]?.getAttribute("toc"), byId);
  return { title, items, spine, toc };
}

async function loadToc(
  fetchPart: PartFetcher,
  items: ManifestItem[],
  ncxId: string | null | undefined,
  byId: Map<string, ManifestItem>,
): Promise<TocEntry[]> {
  const nav = items.find((i) => i.properties.includes("nav"));
  try {
    if (nav) {
      const doc = parseXml(textOf(await fetchPart(nav.href, nav.type)));
      const tocNav = byLocalName(doc, "nav").find((n) => (n.getAttributeNS("http://www.idpf.org/2007/ops", "type") ?? n.getAttribute("epub:type")) === "toc") ?? byLocalName(doc, "nav")[0];
      if (tocNav) return navEntries(tocNav, nav.href);
    }
    const ncx = (ncxId && byId.get(ncxId)) || items.find((i) => i.type === "application/x-dtbncx+xml");
    if (ncx) {
      const doc = parseXml(textOf(await fetchPart(ncx.href, ncx.type)));
      return byLocalName(doc, "navPoint").map((p) => ({
        label: byLocalName(p, "text")[0]?.textContent?.trim() ?? "",
        href: resolveBookPath(ncx.href, byLocalName(p, "content")[0]?.getAttribute("src") ?? ""),
        depth: depthOf(p, "navPoint"),
      }));
    }
  } catch {
    // A book without a usable contents list is still read in spine order.
  }
  return [];
}

function depthOf(el: Element, name: string): number {
  let depth = 0;
  for (let p = el.parentElement; p; p = p.parentElement) if (p.localName === name) depth++;
  return depth;
}

function navEntries(nav: Element, base: string): TocEntry[] {
  return byLocalName(nav, "a")
    .filter((a) => a.getAttribute("href"))
    .map((a) => ({
      label: a.textContent?.replace(/\s+/g, " ").trim() ?? "",
      href: resolveBookPath(base, a.getAttribute("href")!),
      depth: Math.max(0, depthOf(a, "ol") - 1),
    }));
}
