import { describe, expect, it } from "vitest";
import { camelName, createApi, listenerName } from "./api";
import { createBridge, Transport } from "./bridge";
import { chordOf, contextMenuAllowed, hasMod } from "./keys";
import { DocumentMarks, osFromPlatform, themeFor } from "./marks";
import { COMMAND_NAMES, EVENT_NAMES } from "./names";
import { DEFAULT_PREFS, PREFS_KEY, PrefsFollower, prefsFrom, readPrefsMirror, writePrefsMirror } from "./prefs";

function fakeTransport(answers: Record<string, unknown> = {}) {
  const calls: Array<{ name: string; args: Record<string, unknown>; headers?: Record<string, string> }> = [];
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const transport: Transport = {
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (name in answers) return answers[name];
      throw { code: "not_found", message: "library.book_not_found" };
    },
    invokeRaw: async (name, body, headers) => {
      calls.push({ name, args: { bytes: body.length }, headers });
      return { count: 1 };
    },
    listen: (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
  return { transport, calls, emit };
}

describe("the bridge object", () => {
  it("names methods and subscriptions after commands and events", () => {
    expect(camelName("books_window")).toBe("booksWindow");
    expect(camelName("library_import_dismiss_dropped")).toBe("libraryImportDismissDropped");
    expect(listenerName("library-status")).toBe("onLibraryStatus");
    expect(listenerName("window-caption")).toBe("onWindowCaption");
    const api = createApi(createBridge(fakeTransport().transport)) as unknown as Record<string, unknown>;
    for (const c of COMMAND_NAMES) expect(typeof api[camelName(c)], c).toBe("function");
    for (const e of EVENT_NAMES) expect(typeof api[listenerName(e)], e).toBe("function");
    expect(COMMAND_NAMES.length).toBe(369);
  });

  it("calls the command with its arguments and turns a rejection into a UI error", async () => {
    const { transport, calls } = fakeTransport({ books_details: { id: 7 } });
    const api = createApi(createBridge(transport));
    await expect(api.booksDetails({ id: 7 })).resolves.toEqual({ id: 7 });
    await expect(api.booksWindow({ query: { trash: false, filters: [], sort: "title", reverse: false }, offset: 0, limit: 10 })).rejects.toMatchObject({
      code: "not_found",
      message: "library.book_not_found",
    });
    expect(calls[0]).toEqual({ name: "books_details", args: { id: 7 } });
  });

  it("sends a cover picture as bytes with the book in a header", async () => {
    const { transport, calls } = fakeTransport();
    const api = createApi(createBridge(transport));
    await api.booksCoverSet(42, new Uint8Array([1, 2, 3]));
    expect(calls.at(-1)).toEqual({ name: "books_cover_set", args: { bytes: 3 }, headers: { "x-tb-book": "42" } });
  });

  it("forgets failed covers after cover changes and on library-invalidated", async () => {
    const { transport, emit } = fakeTransport({ books_undo: { outcome: "nothing" }, books_details: {} });
    const api = createApi(createBridge(transport));
    api.covers.markFailed("ab");
    await api.booksDetails({ id: 1 });
    expect(api.covers.failed("ab")).toBe(true);
    await api.booksUndo({});
    expect(api.covers.failed("ab")).toBe(false);
    api.covers.markFailed("cd");
    await new Promise((r) => setTimeout(r, 0));
    emit("library-invalidated", { generation: 2 });
    expect(api.covers.failed("cd")).toBe(false);
  });
});

describe("preference mirror", () => {
  it("takes defaults for missing and unknown values", () => {
    expect(prefsFrom(undefined)).toEqual(DEFAULT_PREFS);
    expect(prefsFrom({ theme: "dark", uiScale: "huge", language: "pt-BR", uiFont: 3 })).toEqual({ ...DEFAULT_PREFS, theme: "dark", language: "pt-BR" });
    expect(prefsFrom({ language: "system" }).language).toBe("system");
    expect(prefsFrom({ language: "zh" }).language).toBe("en");
  });

  it("reads and writes the mirror and survives a broken storage", () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    writePrefsMirror({ ...DEFAULT_PREFS, theme: "light" }, storage);
    expect(JSON.parse(store.get(PREFS_KEY)!).theme).toBe("light");
    expect(readPrefsMirror(storage).theme).toBe("light");
    store.set(PREFS_KEY, "{not json");
    expect(readPrefsMirror(storage)).toEqual(DEFAULT_PREFS);
    const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); } };
    expect(readPrefsMirror(broken)).toEqual(DEFAULT_PREFS);
    expect(() => writePrefsMirror(DEFAULT_PREFS, broken)).not.toThrow();
  });

  it("applies the answer only when no change came while it was pending", () => {
    const applied: string[] = [];
    const follower = new PrefsFollower((p) => applied.push(p.theme));
    follower.begin();
    follower.change({ theme: "dark" });
    follower.answer({ theme: "light" });
    follower.begin();
    follower.answer({ theme: "light" });
    expect(applied).toEqual(["dark", "light"]);
  });
});

describe("document marks", () => {
  it("tells the platform and the theme", () => {
    expect(osFromPlatform("MacIntel")).toBe("mac");
    expect(osFromPlatform("iPad")).toBe("mac");
    expect(osFromPlatform("Win32")).toBe("windows");
    expect(osFromPlatform("Linux x86_64")).toBe("other");
    expect(themeFor("light", true)).toBe("light");
    expect(themeFor("system", true)).toBe("dark");
  });

  it("follows the system until a theme is chosen, and back", () => {
    const attrs = new Map<string, string>();
    const root = { setAttribute: (k: string, v: string) => attrs.set(k, v), removeAttribute: (k: string) => attrs.delete(k) } as unknown as HTMLElement;
    const listeners: Array<() => void> = [];
    const dark = { matches: true, addEventListener: (_: string, l: () => void) => listeners.push(l) };
    const none = { matches: false, addEventListener: () => {} };
    const marks = new DocumentMarks(root, (q) => (q.includes("color-scheme") ? dark : none));
    expect(attrs.get("data-theme")).toBe("dark");
    marks.applyPrefs({ ...DEFAULT_PREFS, theme: "light" });
    expect(attrs.get("data-theme")).toBe("light");
    marks.applyPrefs({ ...DEFAULT_PREFS, theme: "system", uiScale: "large" });
    expect(attrs.get("data-theme")).toBe("dark");
    expect(attrs.get("data-scale")).toBe("large");
    dark.matches = false;
    listeners.forEach((l) => l());
    expect(attrs.get("data-theme")).toBe("light");
    expect(attrs.get("data-motion")).toBe("full");
    marks.setWindowActive(false);
    expect(attrs.get("data-window")).toBe("inactive");
    marks.setWindowActive(true);
    expect(attrs.has("data-window")).toBe(false);
  });
});

describe("keys", () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) => ({
    key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
  });
  it("matches Mod only without the other of Command and Control", () => {
    expect(hasMod(key("z", { metaKey: true }), "mac")).toBe(true);
    expect(hasMod(key("z", { metaKey: true, ctrlKey: true }), "mac")).toBe(false);
    expect(hasMod(key("z", { ctrlKey: true }), "other")).toBe(true);
    expect(chordOf(key("z", { ctrlKey: true, shiftKey: true }), "other")).toBe("Mod+Shift+Z");
    expect(chordOf(key(",", { metaKey: true }), "mac")).toBe("Mod+,");
    expect(chordOf(key(",", { metaKey: true }), "other")).toBe("Other+,");
    expect(chordOf(key("Shift", { shiftKey: true }), "other")).toBe("");
  });

  it("keeps the context menu only over text and the selection", () => {
    const el = (match: boolean) => ({ closest: () => (match ? {} : null) }) as unknown as Element;
    expect(contextMenuAllowed(el(true), null, 0, 0)).toBe(true);
    expect(contextMenuAllowed(el(false), null, 0, 0)).toBe(false);
    const selection = {
      isCollapsed: false,
      rangeCount: 1,
      getRangeAt: () => ({ getClientRects: () => [{ left: 0, right: 10, top: 0, bottom: 10 }] }),
    } as unknown as Selection;
    expect(contextMenuAllowed(el(false), selection, 5, 5)).toBe(true);
    expect(contextMenuAllowed(el(false), selection, 50, 5)).toBe(false);
  });
});
