// What the book reader gives read-aloud: a chapter cut into sentences, each
// with a location ("epubcfi(/6/<item step>!/4/<block step>:<offset>)", the
// block being the n-th text block of the chapter body and the offset counted
// in characters of that block's text), comparing and finding those
// locations in the shown chapter, and marking the spoken sentence there.
import type { Sentence } from "./aloud";

export interface SentenceSpot {
  item: number;
  block: number;
  offset: number;
}

const BLOCKS = "p,h1,h2,h3,h4,h5,h6,li,blockquote,pre,dt,dd,td,th,figcaption,caption,div,section,article,aside";
export const MARK_ATTRIBUTE = "data-tb-aloud";

export function spotLocation(s: SentenceSpot): string {
  return `epubcfi(/6/${2 * (s.item + 1)}!/4/${2 * (s.block + 1)}:${s.offset})`;
}

export function parseSpot(location: string): SentenceSpot | null {
  const m = /^epubcfi\(\/6\/(\d+)!\/4\/(\d+):(\d+)\)$/.exec(location);
  if (!m) return null;
  const item = Number(m[1]);
  const block = Number(m[2]);
  if (item < 2 || item % 2 !== 0 || block < 2 || block % 2 !== 0) return null;
  return { item: item / 2 - 1, block: block / 2 - 1, offset: Number(m[3]) };
}

// True when `a` starts at or after `b`; an unreadable location is never after.
export function spotAtOrAfter(a: string, b: string): boolean {
  const x = parseSpot(a);
  const y = parseSpot(b);
  if (!x || !y) return false;
  if (x.item !== y.item) return x.item > y.item;
  if (x.block !== y.block) return x.block > y.block;
  return x.offset >= y.offset;
}

// The chapter's text blocks in reading order: elements of the body that
// hold text directly, never one inside another.
export function textBlocks(doc: Document): Element[] {
  const body = doc.body ?? doc.getElementsByTagNameNS("*", "body")[0];
  if (!body) return [];
  const out: Element[] = [];
  const visit = (el: Element) => {
    const own = Array.from(el.childNodes).some((n) => n.nodeType === 3 && (n.textContent ?? "").trim() !== "");
    const blockChildren = Array.from(el.children).some((c) => c.matches(BLOCKS));
    if (el !== body && el.matches(BLOCKS) && (own || !blockChildren)) {
      if ((el.textContent ?? "").trim()) out.push(el);
      return;
    }
    if (own && el !== body && !blockChildren) {
      out.push(el);
      return;
    }
    for (const c of Array.from(el.children)) visit(c);
  };
  visit(body);
  return out;
}

// Sentences of one text, with their start offsets; blank ones are dropped.
export function splitSentences(text: string, lang: string): { text: string; offset: number }[] {
  const out: { text: string; offset: number }[] = [];
  const push = (piece: string, at: number) => {
    const lead = piece.length - piece.trimStart().length;
    const trimmed = piece.trim();
    if (trimmed) out.push({ text: trimmed, offset: at + lead });
  };
  const Segmenter = (Intl as unknown as { Segmenter?: new (l: string, o: object) => { segment(t: string): Iterable<{ segment: string; index: number }> } }).Segmenter;
  if (Segmenter) {
    let seg;
    try {
      seg = new Segmenter(lang || "en", { granularity: "sentence" });
    } catch {
      seg = new Segmenter("en", { granularity: "sentence" });
    }
    for (const s of seg.segment(text)) push(s.segment, s.index);
    return out;
  }
  const re = /[^.!?…。！？]+(?:[.!?…。！？]+["'’”»)]*|$)\s*/gu;
  for (const m of text.matchAll(re)) push(m[0], m.index ?? 0);
  return out;
}

export function documentLang(doc: Document, fallback: string): string {
  const root = doc.documentElement;
  const lang = root?.getAttribute("lang") || root?.getAttributeNS("http://www.w3.org/XML/1998/namespace", "lang") || "";
  return lang.trim() || fallback;
}

export function chapterSentences(doc: Document, item: number, fallbackLang: string): Sentence[] {
  const lang = documentLang(doc, fallbackLang);
  const out: Sentence[] = [];
  textBlocks(doc).forEach((el, block) => {
    for (const s of splitSentences(el.textContent ?? "", lang)) out.push({ location: spotLocation({ item, block, offset: s.offset }), text: s.text, lang });
  });
  return out;
}

// The text range of a sentence in the shown chapter, or null.
function sentenceRange(doc: Document, spot: SentenceSpot, length: number): Range | null {
  const block = textBlocks(doc)[spot.block];
  if (!block) return null;
  const range = doc.createRange();
  const walker = doc.createTreeWalker(block, 4 /* text nodes */);
  let seen = 0;
  let started = false;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const size = node.textContent?.length ?? 0;
    if (!started && spot.offset < seen + size) {
      range.setStart(node, spot.offset - seen);
      started = true;
    }
    if (started && spot.offset + length <= seen + size) {
      range.setEnd(node, spot.offset + length - seen);
      return range;
    }
    seen += size;
  }
  if (!started) return null;
  range.setEndAfter(block.lastChild ?? block);
  return range;
}

export function clearMark(doc: Document): void {
  for (const mark of Array.from(doc.querySelectorAll(`mark[${MARK_ATTRIBUTE}]`))) {
    const parent = mark.parentNode;
    if (!parent) continue;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    parent.removeChild(mark);
    parent.normalize();
  }
}

// Wraps each piece of text of the sentence in a mark; answers the first one.
export function markSentence(doc: Document, location: string, text: string): Element | null {
  clearMark(doc);
  const spot = parseSpot(location);
  if (!spot) return null;
  const range = sentenceRange(doc, spot, text.length);
  if (!range) return null;
  const pieces: Text[] = [];
  const walker = doc.createTreeWalker(range.commonAncestorContainer, 4);
  for (let node = walker.currentNode.nodeType === 3 ? walker.currentNode : walker.nextNode(); node; node = walker.nextNode())
    if (range.intersectsNode(node)) pieces.push(node as Text);
  let first: Element | null = null;
  for (let piece of pieces) {
    if (piece === range.endContainer && range.endOffset < piece.length) piece.splitText(range.endOffset);
    if (piece === range.startContainer && range.startOffset > 0) piece = piece.splitText(range.startOffset);
    if (!piece.textContent) continue;
    const mark = doc.createElementNS(doc.documentElement.namespaceURI ?? "http://www.w3.org/1999/xhtml", "mark");
    mark.setAttribute(MARK_ATTRIBUTE, "");
    piece.parentNode?.insertBefore(mark, piece);
    mark.appendChild(piece);
    first ??= mark;
  }
  return first;
}

// The location of the first text block that shows in the frame's window.
export function firstShownLocation(doc: Document, item: number, width: number, height: number): string {
  const blocks = textBlocks(doc);
  const at = blocks.findIndex((el) => {
    const r = el.getBoundingClientRect();
    return r.right > 0 && r.left < width && r.bottom > 0 && r.top < height;
  });
  return spotLocation({ item, block: Math.max(0, at), offset: 0 });
}

export function blockShown(doc: Document, block: number, width: number, height: number): boolean {
  const el = textBlocks(doc)[block];
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return r.right > 0 && r.left < width && r.bottom > 0 && r.top < height;
}
