// The logic behind the organising actions of the sidebar and the duplicate
// review: how a typed name compares with the names already listed (the
// back end merges a rename onto an existing name), which name a merge keeps
// by default, the first field choices of the merge dialog, and the rules of
// the smart-collection editor turned into a query.
import type { BookFilter, BookKind, BookQuery, BookRow, FacetEntry, ReadingStatus } from "../shell/types";

export type NameKind = "tag" | "author" | "series";

// The key the back end compares names by: composed, lower case.
export function nameKey(text: string): string {
  return text.trim().normalize("NFC").toLowerCase();
}

// "Last, First" read as "First Last"; other names as they are.
export function naturalName(text: string): string {
  const t = text.trim().normalize("NFC");
  const parts = t.split(",");
  if (parts.length !== 2 || !parts[0].trim() || !parts[1].trim()) return t;
  return `${parts[1].trim()} ${parts[0].trim()}`;
}

export type RenameCheck =
  | { state: "empty" }
  | { state: "same" }
  | { state: "merge"; into: FacetEntry }
  | { state: "rename" };

// What saving `typed` as the new name of `entry` would do.
export function renameCheck(kind: NameKind, entry: FacetEntry, typed: string, listed: FacetEntry[]): RenameCheck {
  const name = typed.trim();
  if (!name) return { state: "empty" };
  if (name.normalize("NFC") === entry.name) return { state: "same" };
  const key = nameKey(name);
  const natural = nameKey(naturalName(name));
  for (const other of listed) {
    if (other.id === entry.id) continue;
    if (nameKey(other.name) === key) return { state: "merge", into: other };
    if (kind === "author" && nameKey(naturalName(other.name)) === natural) return { state: "merge", into: other };
  }
  return { state: "rename" };
}

// The name with the most books; the first of them on a tie.
export function defaultKeep(entries: FacetEntry[]): FacetEntry | undefined {
  let best: FacetEntry | undefined;
  for (const e of entries) if (!best || e.count > best.count) best = e;
  return best;
}

export const MERGE_FIELDS = ["title", "authors", "series", "publisher", "published", "isbn", "description", "cover"] as const;
export type MergeField = (typeof MERGE_FIELDS)[number];
export type MergePick = Record<MergeField, number>;
export const MERGE_MAX = 10;
export const DISMISS_MAX = 500;

// Each field starts at the first book that has a value for it (the row
// carries title, authors and series); the cover starts at the kept book.
export function defaultPick(rows: BookRow[]): MergePick {
  const first = (has: (r: BookRow) => boolean) => Math.max(0, rows.findIndex(has));
  return {
    title: first((r) => r.title.trim() !== ""),
    authors: first((r) => r.authors.length > 0),
    series: first((r) => r.series !== undefined),
    publisher: 0,
    published: 0,
    isbn: 0,
    description: 0,
    cover: 0,
  };
}

export type RuleKind = "status" | "favourite" | "min_rating" | "tag" | "author" | "format" | "language" | "text";

export interface Rule {
  kind: RuleKind;
  value: string;
}

export const RULE_KINDS: RuleKind[] = ["status", "favourite", "min_rating", "tag", "author", "format", "language", "text"];
export const STATUSES: ReadingStatus[] = ["unread", "reading", "finished", "set_aside"];

// One rule as a query filter; none when the rule is not filled in.
export function ruleFilter(rule: Rule): BookFilter | undefined {
  const v = rule.value.trim();
  switch (rule.kind) {
    case "favourite":
      return { kind: "favourite" };
    case "status":
      return STATUSES.includes(v as ReadingStatus) ? { kind: "status", value: v as ReadingStatus } : undefined;
    case "min_rating": {
      const n = Number(v);
      return Number.isInteger(n) && n >= 1 && n <= 10 ? { kind: "min_rating", value: n } : undefined;
    }
    case "tag":
    case "author": {
      const n = Number(v);
      return Number.isInteger(n) && n > 0 ? { kind: rule.kind, value: n } : undefined;
    }
    case "format":
    case "language":
      return v ? { kind: rule.kind, value: v } : undefined;
    case "text":
      return v ? { kind: "text", value: v } : undefined;
  }
}

// The query a smart collection saves: the rules that are filled in, all of
// which must hold, never the trash.
export function rulesQuery(kind: BookKind, rules: Rule[]): BookQuery {
  const filters = rules.map(ruleFilter).filter((f): f is BookFilter => f !== undefined);
  return { kind, trash: false, filters, sort: "title", reverse: false };
}

// The editor's rules for a saved query; filters it cannot show are dropped.
export function rulesOf(query: BookQuery | undefined): Rule[] {
  const out: Rule[] = [];
  for (const f of query?.filters ?? []) {
    switch (f.kind) {
      case "favourite":
        out.push({ kind: "favourite", value: "" });
        break;
      case "status":
      case "format":
      case "language":
      case "text":
        out.push({ kind: f.kind, value: String(f.value) });
        break;
      case "min_rating":
      case "tag":
      case "author":
        out.push({ kind: f.kind, value: String(f.value) });
        break;
      default:
        break;
    }
  }
  return out;
}

// The cloths (1 to 8) and glyphs a collection's mark may carry; anything
// else stored is a part this version cannot show.
export const CLOTHS = [1, 2, 3, 4, 5, 6, 7, 8] as const;
export const GLYPHS = [
  "next", "star", "heart", "flag", "clock", "gift", "scifi",
  "fantasy", "crime", "horror", "history", "science", "poetry", "travel",
  "cooking", "nature", "art", "music", "biography", "study", "work",
] as const;

export interface Mark {
  cloth: number | null;
  glyph: string | null;
}

// The mark the picker starts from: the known parts of the stored one.
export function knownMark(cloth: number | null, glyph: string | null): Mark {
  return {
    cloth: cloth !== null && (CLOTHS as readonly number[]).includes(cloth) ? cloth : null,
    glyph: glyph !== null && (GLYPHS as readonly string[]).includes(glyph) ? glyph : null,
  };
}

// Runs the calls for one key one after another, each starting when the one
// before it has finished (successfully or not).
export function makeQueue(): <T>(key: number, run: () => Promise<T>) => Promise<T> {
  const tails = new Map<number, Promise<unknown>>();
  return <T>(key: number, run: () => Promise<T>) => {
    const before = tails.get(key) ?? Promise.resolve();
    const next = before.then(run, run);
    const tail = next.catch(() => undefined);
    tails.set(key, tail);
    void tail.then(() => {
      if (tails.get(key) === tail) tails.delete(key);
    });
    return next;
  };
}

// The undo actions the organising screens name with words of their own.
const OWN_UNDO_TEXTS = new Set([
  "collection_rename", "collection_mark", "collection_delete",
  "collection_add", "collection_remove",
  "smart_collection_create", "smart_collection_update",
]);

// The key of the text shown after undoing (or redoing) `action`; none when
// the action has no text of its own and the general one is shown.
export function undoTextKey(action: string, redo: boolean): string | undefined {
  return OWN_UNDO_TEXTS.has(action) ? `organise.${redo ? "redone" : "undone"}.${action}` : undefined;
}
