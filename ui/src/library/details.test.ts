import { describe, expect, it } from "vitest";
import { demoTransport } from "../demo/transport";
import type { BookDetails } from "../shell/types";
import { AnnotationRow, highlightFilters, highlightsShown } from "./details";

const row = (id: number, color: AnnotationRow["color"], note = ""): AnnotationRow => ({
  id,
  bookId: 1,
  textExcerpt: `excerpt ${id}`,
  contextBefore: "",
  contextAfter: "",
  color,
  note,
  chapter: "",
  source: "reader",
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
});

describe("highlight filters", () => {
  const rows = [row(1, "rose"), row(2, "amber", "  "), row(3, "rose", "mine")];

  it("offers only the colours in use, and notes when one has text", () => {
    expect(highlightFilters(rows)).toEqual(["all", "amber", "rose", "notes"]);
    expect(highlightFilters([row(1, "sage", " \n")])).toEqual(["all", "sage"]);
    expect(highlightFilters([])).toEqual(["all"]);
  });

  it("keeps the stored order under every filter", () => {
    expect(highlightsShown(rows, "all").map((r) => r.id)).toEqual([1, 2, 3]);
    expect(highlightsShown(rows, "rose").map((r) => r.id)).toEqual([1, 3]);
    expect(highlightsShown(rows, "notes").map((r) => r.id)).toEqual([3]);
    expect(highlightsShown(rows, "slate")).toEqual([]);
  });
});

describe("demo highlights", () => {
  it("lists a book's highlights, removes one and tells the list", async () => {
    const t = demoTransport({ library: "open", books: 50 });
    const changed: unknown[] = [];
    t.listen("books-changed", (p) => changed.push(p));
    const list = (await t.invoke("books_annotations", { id: 14 })) as AnnotationRow[];
    expect(list.length).toBe(3);
    expect(list.every((a) => a.bookId === 14)).toBe(true);
    expect(await t.invoke("books_annotations", { id: 15 })).toEqual([]);
    await expect(t.invoke("books_annotations", { id: 0 })).rejects.toMatchObject({ message: "invalid book id" });
    expect(await t.invoke("books_annotation_delete", { id: list[0].id })).toEqual({ count: 1 });
    expect(((await t.invoke("books_details", { id: 14 })) as BookDetails).annotationCount).toBe(2);
    expect(changed.length).toBe(1);
    expect(await t.invoke("books_annotation_delete", { id: list[0].id })).toEqual({ count: 0 });
  });
});
