import { describe, expect, it } from "vitest";
import type { BookRow, FacetEntry } from "../shell/types";
import { defaultKeep, defaultPick, knownMark, makeQueue, naturalName, renameCheck, rulesOf, rulesQuery, undoTextKey } from "./organize";

const entry = (id: number, name: string, count = 1): FacetEntry => ({ id, name, sort: name, count });

describe("renaming a name", () => {
  const authors = [entry(1, "tolkien", 3), entry(2, "Smith, John", 5), entry(3, "Ann Writer", 2)];
  const cases: Array<[string, "tag" | "author", FacetEntry, string, string, number?]> = [
    ["blank text", "author", authors[0], "   ", "empty"],
    ["the stored name after trimming", "author", authors[0], " tolkien ", "same"],
    ["only the letter case", "author", authors[0], "Tolkien", "rename"],
    ["another name's key", "author", authors[0], "ANN WRITER", "merge", 3],
    ["the natural form of a Last, First name", "author", authors[0], "John Smith", "merge", 2],
    ["the natural form for tags does not count", "tag", authors[0], "John Smith", "rename"],
    ["composed and decomposed letters are one name", "author", authors[2], "Ann Write\u0301r", "rename"],
  ];
  for (const [name, kind, e, typed, state, into] of cases) {
    it(name, () => {
      const check = renameCheck(kind, e, typed, authors);
      expect(check.state).toBe(state);
      if (check.state === "merge") expect(check.into.id).toBe(into);
    });
  }
  it("reads Last, First as First Last only with one comma", () => {
    expect(naturalName("Smith, John")).toBe("John Smith");
    expect(naturalName("Smith, John, Jr.")).toBe("Smith, John, Jr.");
    expect(naturalName("Plato")).toBe("Plato");
  });
  it("keeps the name with the most books, the first on a tie", () => {
    expect(defaultKeep([entry(1, "a", 2), entry(2, "b", 7), entry(3, "c", 7)])?.id).toBe(2);
    expect(defaultKeep([])).toBeUndefined();
  });
});

describe("merge picks", () => {
  const row = (id: number, title: string, authors: string[], series?: string): BookRow => ({
    id, revision: 1, title, authors, series: series ? { id: 1, name: series } : undefined, formats: [], readable: false,
    size: 0, favourite: false, status: "unread", addedAt: "2024", coverCrop: true, languages: [],
  });
  it("starts each field at the first book that has it", () => {
    const pick = defaultPick([row(1, "Dune", []), row(2, "Dune", ["Frank Herbert"], "Dune")]);
    expect(pick).toEqual({ title: 0, authors: 1, series: 1, publisher: 0, published: 0, isbn: 0, description: 0, cover: 0 });
  });
});

describe("smart collection rules", () => {
  it("keeps only filled-in rules and never the trash", () => {
    const q = rulesQuery("comic", [
      { kind: "status", value: "reading" },
      { kind: "min_rating", value: "11" },
      { kind: "tag", value: "" },
      { kind: "text", value: "  dune " },
      { kind: "favourite", value: "" },
    ]);
    expect(q).toEqual({
      kind: "comic", trash: false, sort: "title", reverse: false,
      filters: [{ kind: "status", value: "reading" }, { kind: "text", value: "dune" }, { kind: "favourite" }],
    });
  });
  it("reads a saved query back into rules it can show", () => {
    const rules = rulesOf({ trash: false, sort: "title", reverse: false, filters: [{ kind: "min_rating", value: 8 }, { kind: "any", value: [] }] });
    expect(rules).toEqual([{ kind: "min_rating", value: "8" }]);
  });
});

describe("collection marks", () => {
  const cases: Array<[string, number | null, string | null, number | null, string | null]> = [
    ["known parts are kept", 3, "star", 3, "star"],
    ["no mark stays empty", null, null, null, null],
    ["a cloth outside 1 to 8 reads as empty", 9, "work", null, "work"],
    ["a cloth of 0 reads as empty", 0, null, null, null],
    ["an unknown glyph reads as empty", 8, "Star", 8, null],
  ];
  for (const [name, cloth, glyph, wantCloth, wantGlyph] of cases)
    it(name, () => expect(knownMark(cloth, glyph)).toEqual({ cloth: wantCloth, glyph: wantGlyph }));

  it("queues the calls of one collection one after another, even after a failure", async () => {
    const queue = makeQueue();
    const log: string[] = [];
    const step = (name: string, fail = false) => async () => {
      log.push(`start ${name}`);
      await new Promise((r) => setTimeout(r, 5));
      log.push(`end ${name}`);
      if (fail) throw new Error(name);
      return name;
    };
    const a = queue(1, step("a", true));
    const b = queue(1, step("b"));
    const other = queue(2, step("c"));
    await expect(a).rejects.toThrow("a");
    expect(await b).toBe("b");
    expect(await other).toBe("c");
    expect(log.indexOf("start b")).toBeGreaterThan(log.indexOf("end a"));
    expect(log.indexOf("start c")).toBeLessThan(log.indexOf("end a"));
  });
});

describe("undo texts", () => {
  it("names the organising actions with their own words", () => {
    expect(undoTextKey("collection_rename", false)).toBe("organise.undone.collection_rename");
    expect(undoTextKey("collection_mark", true)).toBe("organise.redone.collection_mark");
    expect(undoTextKey("smart_collection_update", false)).toBe("organise.undone.smart_collection_update");
  });
  it("leaves other actions to the general text", () => {
    expect(undoTextKey("tag_rename", false)).toBeUndefined();
    expect(undoTextKey("edit", true)).toBeUndefined();
  });
});
