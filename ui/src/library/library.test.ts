import { describe, expect, it } from "vitest";
import { demoTransport } from "../demo/transport";
import type { BookQuery, BookWindow, ImportStatus } from "../shell/types";
import { BookList, PAGE_SIZE } from "./book_list";
import { gridColumns, moveFocus, SelectionModel, visibleRange } from "./selection";

const query: BookQuery = { trash: false, filters: [], sort: "title", reverse: false };

function fakeWindows() {
  const pending: Array<{ offset: number; resolve: (w: BookWindow) => void }> = [];
  const fetch = (_q: BookQuery, offset: number, limit: number) =>
    new Promise<BookWindow>((resolve) => pending.push({ offset, resolve: (w) => resolve({ ...w, rows: w.rows.slice(0, limit) }) }));
  const answer = (i: number, count = 1000) => {
    const p = pending.splice(i, 1)[0];
    const rows = Array.from({ length: Math.min(PAGE_SIZE, Math.max(0, count - p.offset)) }, (_, k) => ({ id: p.offset + k + 1 }) as never);
    p.resolve({ count, offset: p.offset, rows });
  };
  return { fetch, pending, answer };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("book list pages", () => {
  it("fetches the pages on screen once and tells the views", async () => {
    const f = fakeWindows();
    let changes = 0;
    const list = new BookList(query, f.fetch);
    list.subscribe(() => changes++);
    list.ensure(0, 150);
    list.ensure(0, 150);
    expect(f.pending.map((p) => p.offset)).toEqual([0, 100]);
    f.answer(0);
    await tick();
    expect(list.count).toBe(1000);
    expect(list.rowAt(5)?.id).toBe(6);
    expect(list.rowAt(150)).toBeUndefined();
    expect(list.loadedIds(2, 4)).toEqual([3, 4, 5]);
    expect(list.loadedIds(90, 110)).toBeUndefined();
    expect(changes).toBe(1);
  });

  it("drops answers to an older query", async () => {
    const f = fakeWindows();
    const list = new BookList(query, f.fetch);
    list.ensure(0, 10);
    list.setQuery({ ...query, search: "sea" });
    f.answer(0, 1000);
    await tick();
    expect(list.count).toBeUndefined();
    f.answer(0, 12);
    await tick();
    expect(list.count).toBe(12);
  });

  it("keeps the rows shown while a refresh is under way", async () => {
    const f = fakeWindows();
    const list = new BookList(query, f.fetch);
    list.ensure(0, 10);
    f.answer(0);
    await tick();
    list.refresh();
    expect(list.rowAt(0)?.id).toBe(1);
    expect(f.pending.length).toBe(1);
  });
});

describe("selection", () => {
  it("becomes the back end's selection", () => {
    const s = new SelectionModel();
    s.single(4, 0);
    s.toggle(9, 3);
    expect(s.toBookSelection(query)).toEqual({ query, include: [4, 9], all: false, exclude: [] });
    s.selectAll();
    s.toggle(4, 0);
    expect(s.toBookSelection(query)).toEqual({ query, include: [], all: true, exclude: [4] });
    expect(s.count(10)).toBe(9);
    expect(s.isSelected(4)).toBe(false);
    expect(s.isSelected(5)).toBe(true);
    s.range([1, 2, 3], 2, false);
    expect(s.count(10)).toBe(3);
  });

  it("moves the focus by keys in a grid and a list", () => {
    const cases: Array<[number, string, number, number, number]> = [
      [-1, "ArrowDown", 100, 1, 0],
      [5, "ArrowDown", 100, 4, 9],
      [5, "ArrowRight", 100, 4, 6],
      [5, "ArrowRight", 100, 1, 5],
      [98, "ArrowDown", 100, 4, 99],
      [2, "ArrowUp", 100, 4, 0],
      [50, "Home", 100, 4, 0],
      [50, "End", 100, 4, 99],
      [10, "PageDown", 100, 1, 20],
    ];
    for (const [from, key, count, columns, to] of cases) expect(moveFocus(from, key, count, columns, 10), `${from} ${key}`).toBe(to);
    expect(moveFocus(0, "ArrowDown", 0, 1, 10)).toBe(-1);
  });

  it("draws only the rows on screen with a margin", () => {
    expect(visibleRange({ scrollTop: 0, height: 400 }, 40, 100000, 2)).toEqual([0, 12]);
    expect(visibleRange({ scrollTop: 40 * 99990, height: 400 }, 40, 100000, 2)).toEqual([99988, 99999]);
    expect(visibleRange({ scrollTop: 0, height: 400 }, 40, 0)).toEqual([0, -1]);
    expect(gridColumns(800, 148, 22)).toBe(4);
    expect(gridColumns(100, 148, 22)).toBe(1);
  });
});

describe("demo back end", () => {
  const books = () => demoTransport({ library: "open", books: 5000 });

  it("edits, trashes and takes both back with undo and redo", async () => {
    const t = books();
    const first = ((await t.invoke("books_window", { query, offset: 0, limit: 1 })) as BookWindow).rows[0];
    const one = { query, include: [first.id], all: false, exclude: [] };
    const edited = (await t.invoke("books_edit", { selection: one, edit: { title: "Zzz New" } })) as { command: number; count: number };
    expect(edited.count).toBe(1);
    expect(await t.invoke("books_edit", { selection: one, edit: { title: "Zzz New" } })).toEqual({ count: 0 });
    await expect(t.invoke("books_edit", { selection: one, edit: { title: " " } })).rejects.toMatchObject({ message: "library.invalid: empty title" });
    const trashed = (await t.invoke("books_trash", { selection: one })) as { command: number };
    expect(await t.invoke("books_trash_size", { kind: null })).toMatchObject({ books: 1 });
    expect(await t.invoke("books_undo", { command: trashed.command })).toMatchObject({ outcome: "undone", action: "trash" });
    expect(await t.invoke("books_trash_size", { kind: null })).toMatchObject({ books: 0 });
    const undone = (await t.invoke("books_undo", { command: null })) as { outcome: string; action: string; redo: number };
    expect(undone).toMatchObject({ outcome: "undone", action: "edit" });
    expect(((await t.invoke("books_details", { id: first.id })) as { title: string }).title).toBe(first.title);
    expect(await t.invoke("books_redo", { command: undone.redo })).toMatchObject({ outcome: "undone", action: "edit" });
    expect(((await t.invoke("books_details", { id: first.id })) as { title: string }).title).toBe("Zzz New");
  });

  it("pages the list, counts and jumps to letters as the back end does", async () => {
    const t = books();
    const w = (await t.invoke("books_window", { query, offset: 0, limit: 1000 })) as BookWindow;
    expect(w.count).toBe(5000);
    expect(w.rows.length).toBe(1000);
    const at = (await t.invoke("books_position", { query, prefix: "S" })) as number;
    const row = ((await t.invoke("books_window", { query, offset: at, limit: 1 })) as BookWindow).rows[0];
    expect(row.title.replace(/^(The|A) /, "").toLowerCase().startsWith("s")).toBe(true);
    const before = ((await t.invoke("books_window", { query, offset: at - 1, limit: 1 })) as BookWindow).rows[0];
    expect(before.title.replace(/^(The|A) /, "").toLowerCase() < "s").toBe(true);
    await expect(t.invoke("books_position", { query, prefix: "abcdefghi" })).rejects.toMatchObject({ message: "prefix too long" });
    expect(await t.invoke("books_position", { query: { ...query, sort: "added" }, prefix: "a" })).toBeNull();
    await expect(t.invoke("books_window", { query, offset: 0, limit: 1001 })).rejects.toMatchObject({ message: "window out of range" });
    const n = await t.invoke("books_selection_count", { selection: { query, include: [], all: true, exclude: [1, 2, 2] } });
    expect(n).toBe(4998);
  });

  it("reports import progress through events and finishes", async () => {
    const t = books();
    const seen: ImportStatus[] = [];
    t.listen("library-import", (p) => seen.push(p as ImportStatus));
    const started = (await t.invoke("library_import", { paths: ["/a", "/b"] })) as ImportStatus;
    expect(started.state).toBe("running");
    expect(started.total).toBe(6);
    await new Promise((r) => setTimeout(r, 400));
    expect(seen.at(-1)?.state).toBe("finished");
    expect(seen.at(-1)?.done).toBe(6);
    await expect(t.invoke("library_import", { paths: ["relative"] })).rejects.toMatchObject({ message: "absolute paths expected" });
  });

  it("answers a command it does not know with the shell's text", async () => {
    await expect(books().invoke("nope_command", {})).rejects.toBe("Command nope_command not found");
  });
});
