// The edit dialog's forms and the BookEdit they become: for one book only
// the fields the user changed are sent; for several books only the fields
// the user filled in (tags are added or taken away, never replaced).
import type { BookDetails, BookEdit, ReadingStatus } from "../shell/types";

export interface EditForm {
  title: string;
  subtitle: string;
  authors: string;
  series: string;
  seriesIndex: string;
  tags: string;
  publisher: string;
  published: string;
  language: string;
  rating: string; // "0" (none) to "10"
  favourite: boolean;
  status: ReadingStatus;
  description: string;
}

export interface BulkForm {
  tagsAdd: string;
  tagsRemove: string;
  series: string;
  renumberFrom: string;
  publisher: string;
  language: string;
  rating: string; // "" keeps
  favourite: "" | "yes" | "no";
  status: "" | ReadingStatus;
}

export const emptyBulkForm = (): BulkForm => ({
  tagsAdd: "", tagsRemove: "", series: "", renumberFrom: "", publisher: "", language: "", rating: "", favourite: "", status: "",
});

// Comma-separated names, trimmed, blanks and repeats dropped, order kept.
export function splitList(text: string): string[] {
  const out: string[] = [];
  for (const part of text.split(",")) {
    const name = part.trim();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

export function formOf(d: BookDetails): EditForm {
  const first = d.series[0];
  return {
    title: d.title,
    subtitle: d.subtitle ?? "",
    authors: d.authors.filter((a) => a.role === "author").map((a) => a.name).join(", "),
    series: first?.name ?? "",
    seriesIndex: first?.index !== undefined ? String(first.index) : "",
    tags: d.tags.join(", "),
    publisher: d.publisher ?? "",
    published: d.published ?? "",
    language: d.languages[0] ?? "",
    rating: String(d.rating ?? 0),
    favourite: d.favourite,
    status: d.status,
    description: d.description ?? "",
  };
}

const numberOr = (text: string): number | null => {
  const n = Number(text.trim().replace(",", "."));
  return text.trim() !== "" && Number.isFinite(n) ? n : null;
};

// The changed fields of one book. People other than authors are kept: the
// list sent holds them after the edited authors.
export function editOf(before: EditForm, after: EditForm, d?: BookDetails): BookEdit {
  const edit: BookEdit = {};
  const texts = ["title", "subtitle", "publisher", "published", "description"] as const;
  for (const key of texts) if (after[key] !== before[key]) edit[key] = after[key];
  if (after.authors !== before.authors) {
    const others = (d?.authors ?? []).filter((a) => a.role !== "author");
    edit.authors = [...splitList(after.authors).map((name) => ({ name, role: "author" as const })), ...others];
  }
  if (after.series !== before.series || after.seriesIndex !== before.seriesIndex) {
    const rest = (d?.series ?? []).slice(1).map((s) => ({ name: s.name, index: s.index ?? null }));
    edit.series = after.series.trim() ? [{ name: after.series.trim(), index: numberOr(after.seriesIndex) }, ...rest] : rest;
  }
  if (after.tags !== before.tags) edit.tags = splitList(after.tags);
  if (after.language !== before.language) edit.language = after.language.trim();
  if (after.rating !== before.rating) edit.rating = Number(after.rating) || null;
  if (after.favourite !== before.favourite) edit.favourite = after.favourite;
  if (after.status !== before.status) edit.status = after.status;
  return edit;
}

export function bulkEditOf(form: BulkForm): BookEdit {
  const edit: BookEdit = {};
  const add = splitList(form.tagsAdd);
  const remove = splitList(form.tagsRemove);
  if (add.length) edit.tagsAdd = add;
  if (remove.length) edit.tagsRemove = remove;
  if (form.series.trim()) edit.series = [{ name: form.series.trim(), index: numberOr(form.renumberFrom) }];
  const from = numberOr(form.renumberFrom);
  if (from !== null) edit.renumberFrom = from;
  if (form.publisher.trim()) edit.publisher = form.publisher.trim();
  if (form.language.trim()) edit.language = form.language.trim();
  if (form.rating !== "") edit.rating = Number(form.rating) || null;
  if (form.favourite) edit.favourite = form.favourite === "yes";
  if (form.status) edit.status = form.status;
  return edit;
}

export const isEmptyEdit = (edit: BookEdit): boolean => Object.keys(edit).length === 0;

// The actions a notice names; any other is named as a change of the library.
const NAMED_ACTIONS = new Set(["edit", "cover", "trash", "restore", "remove_format"]);

// The key of the words that name what an undo or redo took back.
export const undoActionKey = (action: string): string => `undo.actions.${NAMED_ACTIONS.has(action) ? action : "other"}`;
