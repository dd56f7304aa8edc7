// What the reader page learns from `reader_session` and the rules for
// fetching a book's parts: addresses, answer checks, positions.

export type ReaderFormat = "epub" | "fb2" | "pdf" | "cbz";

export interface ReaderEntry {
  name: string;
  size: number;
}

export interface ReaderPosition {
  cfi: string;
  fraction: number;
}

export interface ComicPageInfo {
  index: number;
  width: number;
  height: number;
}

export interface SiblingVolume {
  id: number;
  title: string;
  seriesIndex?: number | null;
  pages?: number;
  cover?: string;
}

export interface ComicInfo {
  isRtl: boolean;
  doublePages: number[];
  frontCover?: number;
  pages: ComicPageInfo[];
  bookId?: number;
  seriesId?: number;
  seriesName?: string;
  siblingVolumes?: SiblingVolume[];
}

// The volume after `bookId` in series order, if any.
export function nextVolume(volumes: SiblingVolume[] | undefined, bookId: number | undefined): SiblingVolume | undefined {
  if (!volumes || bookId === undefined) return undefined;
  const at = volumes.findIndex((v) => v.id === bookId);
  return at >= 0 ? volumes[at + 1] : undefined;
}

export interface ReaderFailure {
  code: string;
  message: string;
  detail?: string;
}

export interface ReaderSessionInfo {
  format: ReaderFormat;
  fileName: string;
  bookKey: string;
  baseUrl: string;
  entries: ReaderEntry[];
  position?: ReaderPosition;
  frameCsp: boolean;
  selftest: boolean;
  failure?: ReaderFailure;
  there?: { name: string; fraction: number };
  comic?: ComicInfo;
}

export interface ReaderBookmark {
  cfi: string;
  fraction: number;
  excerpt: string;
  createdAt: string;
}

// Put into every book document before it is shown.
export const FRAME_CSP =
  "default-src 'none'; script-src 'none'; style-src blob: 'unsafe-inline'; img-src blob: data:; font-src blob: data:; " +
  "media-src blob:; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; form-action 'none'; " +
  "base-uri 'none'";

// Types a part may have before the package document tells the real ones.
export const EARLY_TYPES = [
  "application/xml",
  "application/oebps-package+xml",
  "application/xhtml+xml",
  "application/x-dtbncx+xml",
];

export type PartFailure = "reader_too_large" | "reader_forbidden" | "reader_corrupt";

export class PartError extends Error {
  constructor(readonly detail: PartFailure) {
    super(detail);
    this.name = "PartError";
  }
}

export function partUrl(baseUrl: string, name: string): string {
  return baseUrl + name.split("/").map(encodeURIComponent).join("/");
}

export function failureOfStatus(status: number): PartFailure {
  if (status === 413) return "reader_too_large";
  if (status === 403) return "reader_forbidden";
  return "reader_corrupt";
}

// The media type of a Content-Type value: before any ";", trimmed, lowercased.
export function mediaTypeOf(contentType: string | null): string {
  return (contentType ?? "").split(";")[0].trim().toLowerCase();
}

// Whether a part's answer type is acceptable: the manifest's type once known,
// else one of the early types.
export function typeAccepted(contentType: string | null, expected: string | undefined): boolean {
  const got = mediaTypeOf(contentType);
  if (expected !== undefined) return got === expected.toLowerCase();
  return EARLY_TYPES.includes(got);
}

// A place in the book: spine item and the part of it before the place, in
// ten-thousandths. Comic pages use the same form with the page number.
export function placeCfi(item: number, within: number): string {
  const clamped = Math.min(1, Math.max(0, Number.isFinite(within) ? within : 0));
  return `epubcfi(/6/${2 * (item + 1)}!/4:${Math.round(clamped * 10000)})`;
}

export function parsePlaceCfi(cfi: string): { item: number; within: number } | null {
  const m = /^epubcfi\(\/6\/(\d+)!\/4(?::(\d+))?\)$/.exec(cfi);
  if (!m) return null;
  const step = Number(m[1]);
  if (step < 2 || step % 2 !== 0) return null;
  return { item: step / 2 - 1, within: Math.min(1, Number(m[2] ?? 0) / 10000) };
}

// The part of the whole book before a place, weighting items by their size.
export function bookFraction(sizes: number[], item: number, within: number): number {
  const total = sizes.reduce((a, b) => a + Math.max(1, b), 0);
  if (total <= 0 || item < 0) return 0;
  let before = 0;
  for (let i = 0; i < item && i < sizes.length; i++) before += Math.max(1, sizes[i]);
  const own = Math.max(1, sizes[item] ?? 0);
  return Math.min(1, Math.max(0, (before + own * within) / total));
}

// The place of a book fraction: the inverse of bookFraction.
export function placeOfFraction(sizes: number[], fraction: number): { item: number; within: number } {
  const total = sizes.reduce((a, b) => a + Math.max(1, b), 0);
  let goal = Math.min(1, Math.max(0, fraction)) * total;
  for (let i = 0; i < sizes.length; i++) {
    const own = Math.max(1, sizes[i]);
    if (goal <= own || i === sizes.length - 1) return { item: i, within: Math.min(1, goal / own) };
    goal -= own;
  }
  return { item: 0, within: 0 };
}
