import { describe, expect, it } from "vitest";
import type { BookDetails } from "../shell/types";
import { bulkEditOf, editOf, emptyBulkForm, formOf, isEmptyEdit, splitList, undoActionKey } from "./edit_form";

const book = (over: Partial<BookDetails> = {}): BookDetails => ({
  id: 7, revision: 1, title: "Dune", authors: [{ name: "Frank Herbert", role: "author" }, { name: "Ann Other", role: "translator" }],
  series: [{ name: "Dune", index: 1 }, { name: "Saga", index: 4 }], tags: ["SF", "Classics"], languages: ["en"], favourite: false,
  identifiers: [], status: "unread", addedAt: "2024-01-01T00:00:00.000Z", files: [], customCover: false, coverCrop: false,
  provenance: [], also: [], annotationCount: 0, kind: "book", ...over,
});

describe("splitList", () => {
  it.each([
    ["a, b,, c", ["a", "b", "c"]],
    ["  ", []],
    ["x, x , y", ["x", "y"]],
  ])("%j", (text, out) => expect(splitList(text)).toEqual(out));
});

describe("editOf", () => {
  it("sends nothing for an untouched form", () => {
    const d = book();
    expect(isEmptyEdit(editOf(formOf(d), formOf(d), d))).toBe(true);
  });

  it("sends only the changed fields and keeps people and series it does not show", () => {
    const d = book();
    const before = formOf(d);
    const after = { ...before, title: "Dune Messiah", authors: "Frank Herbert, Brian Herbert", seriesIndex: "2", rating: "0", subtitle: " " };
    expect(editOf(before, after, d)).toEqual({
      title: "Dune Messiah",
      subtitle: " ",
      authors: [
        { name: "Frank Herbert", role: "author" },
        { name: "Brian Herbert", role: "author" },
        { name: "Ann Other", role: "translator" },
      ],
      series: [{ name: "Dune", index: 2 }, { name: "Saga", index: 4 }],
    });
    expect(editOf(before, { ...before, rating: "6" }, d)).toEqual({ rating: 6 });
    expect(editOf({ ...before, rating: "6" }, { ...before, rating: "0" }, d)).toEqual({ rating: null });
    expect(editOf(before, { ...before, series: "" }, d).series).toEqual([{ name: "Saga", index: 4 }]);
  });
});

describe("bulkEditOf", () => {
  it("adds and removes tags and sets only what was filled in", () => {
    expect(isEmptyEdit(bulkEditOf(emptyBulkForm()))).toBe(true);
    expect(bulkEditOf({ ...emptyBulkForm(), tagsAdd: "a, b", tagsRemove: "c", favourite: "no", rating: "0", series: "S", renumberFrom: "3" })).toEqual({
      tagsAdd: ["a", "b"], tagsRemove: ["c"], favourite: false, rating: null, series: [{ name: "S", index: 3 }], renumberFrom: 3,
    });
  });
});

describe("undoActionKey", () => {
  it("names the known actions and calls the rest a change", () => {
    expect(undoActionKey("trash")).toBe("undo.actions.trash");
    expect(undoActionKey("tag_merge")).toBe("undo.actions.other");
  });
});
