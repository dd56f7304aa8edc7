// The demo back end: answers the library window's commands from sample books
// held in the page, so the pages run in an ordinary browser. Query parameters
// choose the scenario: library=first-run|setup|empty-folder|locked|missing|
// failed|newer|readonly|empty, books=N (100000 by default), fail=<command>
// (that command fails). "tarnobooks.demo.fail" = "1" makes get_app_info fail.
import type { Transport } from "../shell/bridge";
import type * as T from "../shell/types";
import { demoPanels, demoSession, demoStoredPosition, demoStorePosition } from "./reader_book";
import { demoReadingStats } from "./stats";
import type { SpeechEvent } from "../reader/aloud";
import { ReaderToolsDemo } from "../reader/aloud_demo";
import { AUTHOR_KEYS, AUTHOR_NAMES, DemoBook, detailsOf, makeBook, makeLibrary, SERIES_NAMES, sortKey, TAG_NAMES } from "./books";

const DEMO_ROOT = "/home/demo/TarnoBooks";

type Handler = (payload: unknown) => void;

interface Scenario {
  library: string;
  books: number;
  fail?: string;
}

function readScenario(): Scenario {
  const params = new URLSearchParams(typeof location === "undefined" ? "" : location.search);
  let stored: Record<string, unknown> = {};
  try {
    stored = JSON.parse(localStorage.getItem("tarnobooks.demo.state") ?? "{}") as Record<string, unknown>;
  } catch {
    stored = {};
  }
  const books = Number(params.get("books") ?? stored.books ?? 100000);
  return {
    library: params.get("library") ?? (typeof stored.library === "string" ? stored.library : "open"),
    books: Number.isFinite(books) && books >= 0 ? Math.min(Math.floor(books), 1_000_000) : 100000,
    fail: params.get("fail") ?? undefined,
  };
}

function demoFailFlag(): boolean {
  try {
    return localStorage.getItem("tarnobooks.demo.fail") === "1";
  } catch {
    return false;
  }
}

const reject = (code: string, message: string, detail?: string) => {
  const e: T.IpcErrorValue = { code, message };
  if (detail) e.detail = detail;
  return e;
};

function statusFor(scenario: string, count: number): T.LibraryStatus {
  const base = { isDefault: true, canCreate: false, hasFallbackNames: true, path: DEMO_ROOT };
  switch (scenario) {
    case "first-run":
      return { ...base, phase: "missing", canCreate: true, hasFallbackNames: false };
    case "missing":
      return { ...base, phase: "missing", isDefault: false, path: "/media/demo/Books" };
    case "setup":
      return { ...base, phase: "needs_setup", isDefault: false, path: "/home/demo/Downloads/Books" };
    case "empty-folder":
      return { ...base, phase: "needs_setup", isDefault: false, canCreate: true, path: "/home/demo/New Library" };
    case "locked":
      return { ...base, phase: "locked", lockHolder: { computer: "studio-laptop", sameComputer: false } };
    case "failed":
      return { ...base, phase: "failed", error: "library.corrupt: database disk image is malformed" };
    case "newer":
      return { ...base, phase: "open", readOnly: "newer_version", bookCount: count, schemaVersion: 31 };
    case "readonly":
      return { ...base, phase: "open", readOnly: "requested", bookCount: count, schemaVersion: 30 };
    default:
      return { ...base, phase: "open", bookCount: count, schemaVersion: 30, keepInOrder: true };
  }
}

const idleImport = (): T.ImportStatus => ({
  state: "idle", total: 0, done: 0, imported: 0, duplicates: 0, skipped: 0, failed: 0, warnings: 0,
  probableDuplicates: 0, pickedUp: 0, waiting: 0, waitingDropped: 0,
});

interface DemoCollection {
  id: number;
  name: string;
  kind: T.BookKind;
  members: Set<number>;
  cloth: number | null;
  glyph: string | null;
  query?: T.BookQuery;
}

// One undoable change: each book as it was before and after.
interface DemoUndo {
  id: number;
  action: string;
  before: DemoBook[];
  after: DemoBook[];
  // A collection as it was before and after (none: it did not exist).
  shelf?: { id: number; before?: DemoCollection; after?: DemoCollection };
}

const copyShelf = (c: DemoCollection): DemoCollection => ({ ...c, members: new Set(c.members), query: c.query && { ...c.query } });
const DEMO_GLYPHS = ["next", "star", "heart", "flag", "clock", "gift", "scifi", "fantasy", "crime", "horror", "history", "science", "poetry", "travel", "cooking", "nature", "art", "music", "biography", "study", "work"];

const copyBook = (b: DemoBook): DemoBook => ({ ...b, authors: [...b.authors], tags: [...b.tags], formats: [...b.formats], series: b.series && { ...b.series } });

function nameIndex(names: string[], name: string): number {
  const i = names.indexOf(name);
  if (i >= 0) return i;
  names.push(name);
  return names.length - 1;
}

interface ListCache {
  key: string;
  ids: Int32Array;
  keys: string[];
}

export class DemoBackEnd {
  private books: DemoBook[] = [];
  private byId = new Map<number, DemoBook>();
  private readonly handlers = new Map<string, Set<Handler>>();
  private status: T.LibraryStatus;
  private importStatus = idleImport();
  private importTimer: ReturnType<typeof setInterval> | undefined;
  private adopt: T.AdoptStatus = { phase: "idle", filesDone: 0, filesTotal: 0 };
  private cache: ListCache | undefined;
  private facetsCache = new Map<string, T.FacetsReply>();
  private undoStack: DemoUndo[] = [];
  private redoStack: DemoUndo[] = [];
  private nextCommand = 1;
  private seq = 0;
  private collections: DemoCollection[] = [
    { id: 1, name: "Summer Reading", kind: "book", members: new Set(), cloth: 3, glyph: "travel" },
    { id: 2, name: "Highly Rated", kind: "book", members: new Set(), cloth: null, glyph: null, query: { kind: "book", trash: false, filters: [{ kind: "min_rating", value: 8 }], sort: "title", reverse: false } },
  ];
  private dismissedPairs = new Set<string>();
  private dupCache: Set<number> | undefined;
  private annotations = new Map<number, DemoAnnotation[]>();
  private nextAnnotation = 1;
  // Read-aloud and fonts of the reader page; progress goes to the page hook.
  private readonly readerTools = new ReaderToolsDemo(globalThis as unknown as { __taSpeech?: (event: SpeechEvent) => void });

  constructor(private readonly scenario: Scenario) {
    const open = ["open", "newer", "readonly", "empty"].includes(scenario.library);
    if (open) this.fill(scenario.library === "empty" ? 0 : scenario.books);
    this.status = statusFor(scenario.library, this.books.length);
  }

  private fill(count: number): void {
    this.books = makeLibrary(count);
    this.byId = new Map(this.books.map((b) => [b.id, b]));
    const summer = this.collections.find((c) => c.id === 1);
    if (summer) for (const b of this.books.slice(0, 24)) if (b.kind === "book") summer.members.add(b.id);
    this.changed();
  }

  private changed(): void {
    this.cache = undefined;
    this.dupCache = undefined;
    this.facetsCache.clear();
    if (this.status) this.status = { ...this.status, bookCount: this.books.length };
  }

  listen(event: string, handler: Handler): () => void {
    const set = this.handlers.get(event) ?? new Set<Handler>();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
  }

  async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    if (this.scenario.fail === name) {
      throw reject("conflict", "the demo was asked to refuse this", name.startsWith("library_import") ? "import_open" : "library_locked");
    }
    const tools = this.readerTools.answer(name, args);
    if (tools) return tools;
    const method = (this as unknown as Record<string, unknown>)[`cmd_${name}`];
    if (typeof method !== "function") throw `Command ${name} not found`;
    return (method as (a: Record<string, unknown>) => unknown).call(this, args);
  }

  // Application

  cmd_get_app_info(): T.AppInfo {
    if (demoFailFlag()) throw reject("internal", "demo failure", "data_dir_unavailable");
    return {
      version: "2.4.0",
      os: "macos",
      dataDirOverridden: false,
      features: { calibreMigration: true },
      bookFormats: ["epub", "kepub", "fb2", "fb2.zip", "fbz", "pdf", "mobi", "azw", "azw3", "azw4", "kfx", "djvu", "djv",
        "cbz", "cbr", "cb7", "txt", "rtf", "doc", "docx", "odt", "lit", "lrf", "pdb", "prc", "chm", "htmlz", "txtz"],
    };
  }
  // Reader window (the sample book chosen by the page's "book" parameter)

  private readerMarks: Array<{ cfi: string; fraction: number; excerpt: string; createdAt: string }> = [];
  private readerNotes: Array<{ id: number; cfi?: string; textExcerpt: string; note: string; color: string; createdAt: string }> = [];
  cmd_reader_session(): unknown {
    const kind = new URLSearchParams(globalThis.location?.search ?? "").get("book");
    const session = demoSession(kind);
    const position = demoStoredPosition(kind);
    return position && !session.failure ? { ...session, position } : session;
  }
  cmd_reader_save_position(a: { position: { cfi: string; fraction: number } }): null {
    demoStorePosition(new URLSearchParams(globalThis.location?.search ?? "").get("book"), a.position);
    return null;
  }
  cmd_reader_record_activity(): null {
    return null;
  }
  cmd_reader_close(): null {
    return null;
  }
  // The browser's own confirmation stands in for the native dialog; the demo
  // never leaves the page, whatever the answer.
  cmd_reader_open_external(a: { url: string; prompt: { title: string; message: string } }): boolean {
    let link: URL;
    try {
      link = new URL(a.url);
    } catch {
      throw reject("invalid_request", "link refused", "reader_link_refused");
    }
    if ((link.protocol !== "http:" && link.protocol !== "https:") || !link.host || link.username || link.password)
      throw reject("invalid_request", "link refused", "reader_link_refused");
    globalThis.confirm?.(`${a.prompt.message}\n\n${link.href}`);
    return false;
  }
  cmd_reader_bookmarks(): unknown {
    return [...this.readerMarks];
  }
  cmd_reader_add_bookmark(a: { bookmark: { cfi: string; fraction: number; excerpt: string } }): unknown {
    if (!this.readerMarks.some((b) => b.cfi === a.bookmark.cfi)) {
      this.readerMarks.push({ ...a.bookmark, excerpt: a.bookmark.excerpt.replace(/\s+/g, " ").trim(), createdAt: new Date().toISOString() });
      this.readerMarks.sort((x, y) => x.fraction - y.fraction);
    }
    return [...this.readerMarks];
  }
  cmd_reader_remove_bookmark(a: { cfi: string }): unknown {
    this.readerMarks = this.readerMarks.filter((b) => b.cfi !== a.cfi);
    return [...this.readerMarks];
  }
  cmd_reader_annotations(): unknown {
    return [...this.readerNotes];
  }
  cmd_reader_add_annotation(a: { annotation: { textExcerpt: string; cfi?: string } }): unknown {
    const note = { id: this.readerNotes.length + 1, cfi: a.annotation.cfi, textExcerpt: a.annotation.textExcerpt, note: "", color: "amber", createdAt: new Date().toISOString() };
    this.readerNotes.push(note);
    return note;
  }
  cmd_reader_remove_annotation(a: { id: number }): unknown {
    this.readerNotes = this.readerNotes.filter((n) => n.id !== a.id);
    return [...this.readerNotes];
  }
  cmd_reader_comic_panels(a: { rtl?: boolean | null }): unknown {
    return demoPanels(Boolean(a.rtl));
  }
  cmd_reader_comic_crop(): null {
    return null;
  }
  cmd_reader_comic_set_rtl(): null {
    return null;
  }
  cmd_reader_comic_mark_finished(): null {
    return null;
  }
  cmd_reader_comic_open_sibling(): null {
    return null;
  }

  cmd_window_caption(): T.CaptionState {
    return { hover: null, pressed: null, maximized: false, active: true };
  }
  cmd_prefs_get(): T.Prefs | Promise<T.Prefs> {
    try {
      const mirror = JSON.parse(localStorage.getItem("tarnobooks.prefs") ?? "{}") as Partial<T.Prefs>;
      return { language: "en", theme: "system", uiScale: "compact", uiFont: "instrument", ...mirror };
    } catch {
      return { language: "en", theme: "system", uiScale: "compact", uiFont: "instrument" };
    }
  }
  cmd_settings_window_open(): null {
    return null;
  }

  // Library lifecycle

  cmd_library_status(): T.LibraryStatus {
    return this.status;
  }
  cmd_library_known(): string[] {
    return this.status.phase === "open" ? [DEMO_ROOT] : ["/home/demo/Old Library"];
  }
  private openDemo(path: string, readOnly?: "requested"): T.LibraryStatus {
    // A library made on the first run starts empty; any other holds the sample books.
    if (this.books.length === 0 && !["empty", "first-run"].includes(this.scenario.library)) this.fill(this.scenario.books);
    this.status = { phase: "open", path, isDefault: path === DEMO_ROOT, canCreate: false, hasFallbackNames: true, bookCount: this.books.length, schemaVersion: 30 };
    if (readOnly) this.status.readOnly = readOnly;
    this.emit("library-status", this.status);
    this.emit("library-invalidated", { generation: ++this.seq });
    return this.status;
  }
  cmd_library_open(a: Record<string, unknown>): T.LibraryStatus {
    const path = String(a.path ?? "");
    if (!path.startsWith("/")) throw reject("invalid_request", "not an absolute path");
    return this.openDemo(path, a.mode === "read_only" ? "requested" : undefined);
  }
  cmd_library_open_default(): T.LibraryStatus {
    return this.openDemo(DEMO_ROOT);
  }
  cmd_library_choose_folder(): T.LibraryStatus {
    return this.openDemo("/home/demo/Books");
  }
  cmd_library_adopt_start(a: Record<string, unknown>): T.AdoptStatus {
    const path = String(a.path ?? "");
    this.adopt = { phase: "running", step: "scan", path, keepInOrder: Boolean(a.keepInOrder), filesDone: 0, filesTotal: 0 };
    this.emit("library-adopt", this.adopt);
    const total = 1200;
    const timer = setInterval(() => {
      if (this.adopt.phase !== "running") return clearInterval(timer);
      if (this.adopt.step === "scan") {
        this.adopt = { ...this.adopt, filesTotal: Math.min(total, this.adopt.filesTotal + 300) };
        if (this.adopt.filesTotal >= total) this.adopt = { ...this.adopt, step: "index" };
      } else if (this.adopt.step === "index") {
        this.adopt = { ...this.adopt, filesDone: Math.min(total, this.adopt.filesDone + 200) };
        if (this.adopt.filesDone >= total) this.adopt = { ...this.adopt, step: "open" };
      } else {
        clearInterval(timer);
        this.scenario.books = total;
        this.adopt = { ...this.adopt, phase: "done" };
        this.openDemo(path);
      }
      this.emit("library-adopt", this.adopt);
    }, 120);
    return this.adopt;
  }
  cmd_library_adopt_status(): T.AdoptStatus {
    return this.adopt;
  }
  cmd_library_adopt_cancel(): T.AdoptStatus {
    if (this.adopt.phase === "running") {
      this.adopt = { ...this.adopt, phase: "cancelled" };
      setTimeout(() => this.emit("library-adopt", this.adopt), 0);
    }
    return this.adopt;
  }
  cmd_library_adopt_dismiss(): T.AdoptStatus {
    if (this.adopt.phase !== "running") this.adopt = { phase: "idle", filesDone: 0, filesTotal: 0 };
    this.emit("library-adopt", this.adopt);
    return this.adopt;
  }

  // Import

  private writable(): boolean {
    return this.status.phase === "open" && !this.status.readOnly;
  }
  private publishImport(): void {
    this.emit("library-import", this.importStatus);
  }
  private startImport(count: number): T.ImportStatus {
    if (!this.writable()) {
      this.importStatus = { ...this.importStatus, waiting: this.importStatus.waiting + count };
      this.publishImport();
      return this.importStatus;
    }
    const s = this.importStatus;
    const fresh = !["running", "paused", "interrupted"].includes(s.state);
    this.importStatus = fresh
      ? { ...idleImport(), state: "running", total: count }
      : { ...s, state: "running", total: s.total + count };
    this.runImport();
    this.publishImport();
    return this.importStatus;
  }
  private runImport(): void {
    if (this.importTimer) return;
    this.importTimer = setInterval(() => this.importStep(), 150);
  }
  private importStep(): void {
    const s = this.importStatus;
    if (s.state !== "running") return;
    const step = Math.min(7, s.total - s.done);
    const added: DemoBook[] = [];
    let duplicates = 0;
    let failed = 0;
    for (let i = 0; i < step; i++) {
      const n = s.done + i;
      if (n % 11 === 5) duplicates++;
      else if (n % 29 === 13) failed++;
      else {
        const id = (this.books.at(-1)?.id ?? 0) + 1 + added.length;
        const book = makeBook(id + 7919);
        book.id = id;
        book.addedAt = new Date().toISOString();
        added.push(book);
      }
    }
    for (const b of added) {
      this.books.push(b);
      this.byId.set(b.id, b);
    }
    if (added.length) {
      this.changed();
      this.emit("books-changed", { seq: ++this.seq, changes: added.map((b) => ({ id: b.id, revision: 1, kind: "added" })) });
    }
    const done = s.done + step;
    this.importStatus = {
      ...s,
      done,
      imported: s.imported + added.length,
      duplicates: s.duplicates + duplicates,
      failed: s.failed + failed,
      state: done >= s.total ? "finished" : "running",
    };
    if (this.importStatus.state === "finished") this.stopImportTimer();
    this.publishImport();
  }
  private stopImportTimer(): void {
    clearInterval(this.importTimer);
    this.importTimer = undefined;
  }
  cmd_library_import(a: Record<string, unknown>): T.ImportStatus {
    const paths = Array.isArray(a.paths) ? a.paths : [];
    if (paths.length > 100000 || paths.some((p) => typeof p !== "string" || !p.startsWith("/"))) {
      throw reject("invalid_request", "absolute paths expected");
    }
    if (paths.length === 0) return this.importStatus;
    return this.startImport(paths.length * 3);
  }
  cmd_library_import_dialog(): T.ImportStatus {
    return this.startImport(120);
  }
  cmd_library_import_status(): T.ImportStatus {
    return this.importStatus;
  }
  cmd_library_import_pause(): T.ImportStatus {
    if (this.importStatus.state === "running") {
      this.importStatus = { ...this.importStatus, state: "paused" };
      setTimeout(() => this.publishImport(), 0);
    }
    return this.importStatus;
  }
  cmd_library_import_resume(): T.ImportStatus {
    if (["paused", "interrupted"].includes(this.importStatus.state)) {
      this.importStatus = { ...this.importStatus, state: "running" };
      this.runImport();
      setTimeout(() => this.publishImport(), 0);
    }
    return this.importStatus;
  }
  cmd_library_import_cancel(): T.ImportStatus {
    if (["running", "paused", "interrupted"].includes(this.importStatus.state)) {
      this.stopImportTimer();
      this.importStatus = { ...this.importStatus, state: "cancelled" };
      setTimeout(() => this.publishImport(), 0);
    }
    return this.importStatus;
  }
  cmd_library_import_dismiss(): T.ImportStatus {
    if (this.importStatus.state === "running") throw reject("conflict", "import is running", "import_open");
    this.importStatus = idleImport();
    this.publishImport();
    return this.importStatus;
  }

  // Book lists

  private requireOpen(): void {
    if (this.status.phase !== "open") throw reject("conflict", "no library is open", "library_not_open");
  }

  private matches(book: DemoBook, q: T.BookQuery, words: string[]): boolean {
    if (Boolean(book.trashedAt) !== q.trash) return false;
    if (book.kind !== (q.kind ?? "book")) return false;
    for (const f of q.filters) if (!this.filterHolds(book, f)) return false;
    if (words.length) {
      const hay = `${book.titleKey} ${book.authors.map((a) => AUTHOR_KEYS[a]).join(" ")} ${book.series ? sortKey(SERIES_NAMES[book.series.id]) : ""}`;
      for (const w of words) if (!hay.includes(w)) return false;
    }
    return true;
  }

  private filterHolds(book: DemoBook, f: T.BookFilter): boolean {
    switch (f.kind) {
      case "author": return book.authors.includes(f.value);
      case "series": return book.series?.id === f.value;
      case "tag": return book.tags.includes(f.value);
      case "format": return book.formats.includes(f.value);
      case "language": return book.language === f.value;
      case "status": return book.status === f.value;
      case "favourite": return book.favourite;
      case "min_rating": return (book.rating ?? 0) >= f.value;
      case "missing":
        if (f.value === "series") return !book.series;
        if (f.value === "author") return book.authors.length === 0;
        if (f.value === "description") return !book.description;
        if (f.value === "isbn") return book.id % 3 !== 0;
        if (f.value === "cover") return true;
        return false;
      case "duplicates": return this.duplicateIds().has(book.id);
      case "collection": return this.collections.find((c) => c.id === f.value)?.members.has(book.id) ?? false;
      case "any": return f.value.some((g) => this.filterHolds(book, g));
      case "not": return !this.filterHolds(book, f.value);
      case "text": return book.titleKey.includes(sortKey(f.value));
      default: return false;
    }
  }

  private keyOf(book: DemoBook, sort: T.BookSort): string {
    switch (sort) {
      case "author": return book.authors.length ? sortKey(lastFirst(AUTHOR_NAMES[book.authors[0]])) + "\u0001" + book.titleKey : "\uffff";
      case "series": return book.series ? sortKey(SERIES_NAMES[book.series.id]) + "\u0001" + String(book.series.index).padStart(4, "0") : "\uffff";
      case "added": return book.addedAt;
      case "last_read": return book.lastReadAt ?? "";
      case "rating": return String(book.rating ?? 0).padStart(2, "0");
      case "custom": return String(book.id).padStart(9, "0");
      default: return book.titleKey;
    }
  }

  private list(q: T.BookQuery): ListCache {
    const key = JSON.stringify(q);
    if (this.cache?.key === key) return this.cache;
    const words = sortKey(q.search ?? "").split(/\s+/).filter(Boolean);
    const rows: Array<{ id: number; key: string }> = [];
    for (const b of this.books) if (this.matches(b, q, words)) rows.push({ id: b.id, key: this.keyOf(b, q.sort) });
    // Newest first for dates and ratings, as the back end orders them.
    const descending = ["added", "last_read", "rating"].includes(q.sort) !== q.reverse;
    rows.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.id - b.id) * (descending ? -1 : 1));
    this.cache = { key, ids: Int32Array.from(rows, (r) => r.id), keys: rows.map((r) => r.key) };
    return this.cache;
  }

  private row(book: DemoBook): T.BookRow {
    // The list row is made from the details, as the back end's rows are
    // made from the same book record.
    const d = detailsOf(book);
    const row: T.BookRow = {
      id: d.id,
      revision: d.revision,
      title: d.title,
      authors: d.authors.filter((a) => a.role === "author").map((a) => a.name),
      formats: [...new Set(d.files.map((f) => f.format))].sort(),
      readable: d.files.some((f) => f.readable && !f.missing),
      size: d.files.reduce((s, f) => s + f.size, 0),
      favourite: d.favourite,
      status: d.status,
      addedAt: d.addedAt,
      coverCrop: d.coverCrop,
      languages: d.languages,
      kind: d.kind,
    };
    if (book.series) row.series = { id: book.series.id, name: SERIES_NAMES[book.series.id], index: book.series.index };
    if (d.rating) row.rating = d.rating;
    if (d.progress !== undefined) row.progress = d.progress;
    if (book.lastReadAt) row.lastReadAt = book.lastReadAt;
    if (d.trashedAt) row.trashedAt = d.trashedAt;
    if (d.files[0]) row.relPath = d.files[0].path;
    return row;
  }

  private windowArgs(a: Record<string, unknown>): { q: T.BookQuery; offset: number; limit: number } {
    const offset = Number(a.offset);
    const limit = Number(a.limit);
    if (!(offset >= 0) || !(limit >= 0 && limit <= 1000)) throw reject("invalid_request", "window out of range");
    return { q: a.query as T.BookQuery, offset, limit };
  }

  cmd_books_window(a: Record<string, unknown>): T.BookWindow {
    this.requireOpen();
    const { q, offset, limit } = this.windowArgs(a);
    const list = this.list(q);
    const rows: T.BookRow[] = [];
    for (let i = offset; i < Math.min(list.ids.length, offset + limit); i++) rows.push(this.row(this.byId.get(list.ids[i])!));
    return { count: list.ids.length, offset, rows };
  }
  cmd_books_ids(a: Record<string, unknown>): number[] {
    this.requireOpen();
    const { q, offset, limit } = this.windowArgs(a);
    return Array.from(this.list(q).ids.subarray(offset, offset + limit));
  }
  cmd_books_position(a: Record<string, unknown>): number | null {
    this.requireOpen();
    const q = a.query as T.BookQuery;
    const prefix = String(a.prefix ?? "");
    if ([...prefix].length > 8) throw reject("invalid_request", "prefix too long");
    if (!["title", "author", "series"].includes(q.sort)) return null;
    const key = sortKey(prefix);
    if (!key) return null;
    const keys = this.list(q).keys;
    if (q.reverse) {
      let n = 0;
      while (n < keys.length && !(keys[n] < key || keys[n].startsWith(key))) n++;
      return n;
    }
    let lo = 0;
    let hi = keys.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (keys[mid] < key) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  cmd_books_rows_of(a: Record<string, unknown>): T.BookRow[] {
    const ids = (a.ids as number[]) ?? [];
    if (ids.length === 0) return [];
    this.requireOpen();
    return [...new Set(ids)].flatMap((id) => (this.byId.has(id) ? [this.row(this.byId.get(id)!)] : []));
  }
  cmd_books_details(a: Record<string, unknown>): T.BookDetails {
    this.requireOpen();
    const book = this.byId.get(Number(a.id));
    if (!book) throw reject("not_found", "library.book_not_found");
    return { ...detailsOf(book), annotationCount: this.annotationsOf(book.id).length };
  }

  // Sample highlights of every seventh book, made on first use.
  private annotationsOf(bookId: number): DemoAnnotation[] {
    let list = this.annotations.get(bookId);
    if (!list) {
      list = bookId % 7 === 0 ? sampleAnnotations(bookId, () => this.nextAnnotation++) : [];
      this.annotations.set(bookId, list);
    }
    return list;
  }

  cmd_books_annotations(a: Record<string, unknown>): DemoAnnotation[] {
    this.requireOpen();
    const id = Number(a.id);
    if (!(id > 0)) throw reject("invalid_request", "invalid book id");
    return this.byId.has(id) ? this.annotationsOf(id).map((x) => ({ ...x })) : [];
  }

  cmd_books_annotation_delete(a: Record<string, unknown>): { command?: number; count: number } {
    this.requireOpen();
    if (this.status.readOnly) throw reject("read_only", "library.read_only", "library_read_only");
    const id = Number(a.id);
    for (const [bookId, list] of this.annotations) {
      const i = list.findIndex((x) => x.id === id);
      if (i < 0) continue;
      list.splice(i, 1);
      const book = this.byId.get(bookId);
      if (book) book.revision++;
      this.changed();
      this.emit("books-changed", { seq: ++this.seq, changes: [{ id: bookId, revision: book?.revision ?? 1, kind: "updated" }] });
      return { count: 1 };
    }
    return { count: 0 };
  }

  private totals(kind: T.BookKind): T.BookTotals {
    const t: T.BookTotals = { all: 0, trash: 0, unread: 0, reading: 0, finished: 0, setAside: 0, favourites: 0, booksTotal: 0, totalAcrossSpaces: this.books.length, comicsTotal: 0 };
    for (const b of this.books) {
      if (!b.trashedAt) {
        if (b.kind === "book") t.booksTotal++;
        else t.comicsTotal++;
      }
      if (b.kind !== kind) continue;
      if (b.trashedAt) {
        t.trash++;
        continue;
      }
      t.all++;
      if (b.favourite) t.favourites++;
      if (b.status === "reading") t.reading++;
      else if (b.status === "finished") t.finished++;
      else if (b.status === "set_aside") t.setAside++;
    }
    t.unread = t.all - t.reading - t.finished - t.setAside;
    return t;
  }

  cmd_books_totals(a: Record<string, unknown>): T.BookTotals {
    this.requireOpen();
    return this.totals((a.kind as T.BookKind) ?? "book");
  }

  cmd_books_facets(a: Record<string, unknown>): T.FacetsReply {
    this.requireOpen();
    const kind = (a.kind as T.BookKind) ?? "book";
    const cached = this.facetsCache.get(kind);
    if (cached) return cached;
    const authors = new Map<number, number>();
    const series = new Map<number, number>();
    const tags = new Map<number, number>();
    const formats = new Map<string, number>();
    const languages = new Map<string, number>();
    const missing = { cover: 0, description: 0, series: 0, isbn: 0, author: 0, language: 0 };
    let duplicates = 0;
    const dupIds = this.duplicateIds();
    const bump = <K>(m: Map<K, number>, k: K) => m.set(k, (m.get(k) ?? 0) + 1);
    for (const b of this.books) {
      if (b.trashedAt || b.kind !== kind) continue;
      for (const x of new Set(b.authors)) bump(authors, x);
      if (b.series) bump(series, b.series.id);
      for (const x of b.tags) bump(tags, x);
      for (const x of new Set(b.formats)) bump(formats, x);
      bump(languages, b.language);
      missing.cover++;
      if (!b.description) missing.description++;
      if (!b.series) missing.series++;
      if (b.id % 3 !== 0) missing.isbn++;
      if (!b.authors.length) missing.author++;
      if (dupIds.has(b.id)) duplicates++;
    }
    const entries = (m: Map<number, number>, names: string[], sortOf: (n: string) => string) =>
      [...m].map(([id, count]) => ({ id, name: names[id], sort: sortOf(names[id]), count })).sort((x, y) => (x.sort < y.sort ? -1 : x.sort > y.sort ? 1 : x.id - y.id));
    const values = (m: Map<string, number>) => [...m].map(([value, count]) => ({ value, count })).sort((x, y) => (x.value < y.value ? -1 : 1));
    const reply: T.FacetsReply = {
      totals: this.totals(kind),
      duplicates,
      authors: entries(authors, AUTHOR_NAMES, lastFirst),
      series: entries(series, SERIES_NAMES, (n) => n),
      tags: entries(tags, TAG_NAMES, (n) => n),
      collections: this.collections
        .filter((c) => c.kind === kind)
        .map((c) => ({
          id: c.id, name: c.name, sort: c.name, count: c.query ? 0 : c.members.size, cloth: c.cloth, glyph: c.glyph,
          smart: Boolean(c.query), query: c.query,
        })),
      formats: values(formats),
      languages: values(languages),
      missing,
    };
    this.facetsCache.set(kind, reply);
    return reply;
  }

  private selected(sel: T.BookSelection): number[] {
    const list = this.list(sel.query);
    if (sel.all) {
      const ex = new Set(sel.exclude);
      return Array.from(list.ids).filter((id) => !ex.has(id));
    }
    const inQuery = new Set(list.ids);
    return [...new Set(sel.include)].filter((id) => inQuery.has(id));
  }

  cmd_books_selection_count(a: Record<string, unknown>): number {
    this.requireOpen();
    const sel = a.selection as T.BookSelection;
    if (sel.include.length > 100000 || sel.exclude.length > 100000) throw reject("invalid_request", "selection too large");
    return this.selected(sel).length;
  }

  private requireWritable(): void {
    this.requireOpen();
    if (this.status.readOnly) throw reject("read_only", "library.read_only", "library_read_only");
  }

  // Runs `change` on each book, keeps those it changed as one undo entry,
  // and announces them.
  private record(action: string, ids: number[], change: (b: DemoBook, position: number) => void): T.ChangeOutcome {
    const before: DemoBook[] = [];
    const after: DemoBook[] = [];
    ids.forEach((id, position) => {
      const b = this.byId.get(id);
      if (!b) return;
      const old = copyBook(b);
      change(b, position);
      if (JSON.stringify(old) === JSON.stringify({ ...b, revision: old.revision })) return;
      b.revision = old.revision + 1;
      before.push(old);
      after.push(copyBook(b));
    });
    if (after.length === 0) return { count: 0 };
    const entry: DemoUndo = { id: this.nextCommand++, action, before, after };
    this.undoStack.push(entry);
    this.redoStack = [];
    this.announce(action, after);
    return { command: entry.id, count: after.length };
  }

  private announce(action: string, books: DemoBook[]): void {
    this.changed();
    const kindOf = (b: DemoBook) => (action === "trash" || action === "restore" ? (b.trashedAt ? "trashed" : "restored") : "updated");
    this.emit("books-changed", { seq: ++this.seq, changes: books.map((b) => ({ id: b.id, revision: b.revision, kind: kindOf(b) })) });
  }

  // Puts back, for each book, the parts that differ between `expected` and
  // `states`; undefined (nothing changed) when one of those parts was changed
  // since, as the back end compares only what the entry changed.
  private applyStates(expected: DemoBook[], states: DemoBook[]): DemoBook[] | undefined {
    const field = (b: DemoBook, k: string) => JSON.stringify((b as unknown as Record<string, unknown>)[k]);
    const keysOf = (e: DemoBook, s: DemoBook) =>
      [...new Set([...Object.keys(e), ...Object.keys(s)])].filter((k) => k !== "revision" && field(e, k) !== field(s, k));
    for (let i = 0; i < expected.length; i++) {
      const current = this.byId.get(expected[i].id);
      if (!current || keysOf(expected[i], states[i]).some((k) => field(current, k) !== field(expected[i], k))) return undefined;
    }
    return states.map((state, i) => {
      const current = this.byId.get(state.id)! as unknown as Record<string, unknown>;
      for (const k of keysOf(expected[i], state)) {
        const v = (state as unknown as Record<string, unknown>)[k];
        if (v === undefined) delete current[k];
        else current[k] = JSON.parse(JSON.stringify(v));
      }
      current.revision = (current.revision as number) + 1;
      return copyBook(current as unknown as DemoBook);
    });
  }

  cmd_books_trash(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const now = new Date().toISOString();
    return this.record("trash", this.selected(a.selection as T.BookSelection), (b) => void (b.trashedAt ??= now));
  }
  cmd_books_restore(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    return this.record("restore", this.selected(a.selection as T.BookSelection), (b) => void delete b.trashedAt);
  }
  cmd_books_edit(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const e = a.edit as T.BookEdit;
    if (e.title !== undefined && !e.title.trim()) throw reject("invalid_request", "library.invalid: empty title");
    if (typeof e.rating === "number" && e.rating > 10) throw reject("invalid_request", "rating out of range");
    const text = (v: string | undefined) => (v === undefined ? undefined : v.trim() || null);
    return this.record("edit", this.selected(a.selection as T.BookSelection), (b, position) => {
      if (e.title !== undefined) {
        b.title = e.title.trim();
        b.titleKey = sortKey(b.title);
      }
      for (const key of ["subtitle", "publisher", "published", "description"] as const) {
        const v = text(e[key]);
        if (v === null) delete b[key];
        else if (v !== undefined) b[key] = v;
      }
      if (e.rating !== undefined) {
        if (e.rating) b.rating = e.rating;
        else delete b.rating;
      }
      if (e.favourite !== undefined) b.favourite = e.favourite;
      if (e.status !== undefined) b.status = e.status;
      if (e.language !== undefined && e.language.trim()) b.language = e.language.trim();
      if (e.authors) b.authors = e.authors.filter((p) => p.role === "author").map((p) => nameIndex(AUTHOR_NAMES, p.name));
      if (e.tags) b.tags = e.tags.map((name) => nameIndex(TAG_NAMES, name));
      for (const name of e.tagsAdd ?? []) if (!b.tags.includes(nameIndex(TAG_NAMES, name))) b.tags.push(nameIndex(TAG_NAMES, name));
      for (const name of e.tagsRemove ?? []) b.tags = b.tags.filter((t) => TAG_NAMES[t] !== name);
      if (e.series) {
        const first = e.series[0];
        if (first) b.series = { id: nameIndex(SERIES_NAMES, first.name), index: first.index ?? 1 };
        else delete b.series;
      }
      if (e.renumberFrom !== undefined && b.series) b.series.index = e.renumberFrom + position;
    });
  }
  private coverChange(id: number, change: (b: DemoBook) => void, withKey = false): T.ChangeOutcome {
    this.requireWritable();
    if (!this.byId.has(id)) throw reject("not_found", "library.book_not_found");
    const outcome = this.record("cover", [id], change);
    const cover = this.byId.get(id)!.cover;
    return withKey && cover ? { ...outcome, cover } : outcome;
  }
  cmd_books_cover_choose(a: Record<string, unknown>): T.ChangeOutcome {
    const key = (Number(a.id) * 2654435761 >>> 0).toString(16).padStart(8, "0").repeat(8);
    return this.coverChange(Number(a.id), (b) => {
      b.cover = key;
      delete b.coverCrop;
    }, true);
  }
  cmd_books_cover_reset(a: Record<string, unknown>): T.ChangeOutcome {
    return this.coverChange(Number(a.id), (b) => {
      delete b.cover;
      delete b.coverCrop;
    });
  }
  cmd_books_cover_fit(a: Record<string, unknown>): T.ChangeOutcome {
    return this.coverChange(Number(a.id), (b) => {
      if (b.cover === undefined) return;
      if (a.crop) b.coverCrop = true;
      else delete b.coverCrop;
    });
  }
  cmd_files_remove_format(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const file = Number(a.file);
    const book = this.byId.get(Math.floor(file / 10));
    const index = file % 10;
    if (!book || index >= book.formats.length) throw reject("not_found", "library.book_not_found");
    if (book.formats.length < 2) throw reject("invalid_request", "library.invalid: sole original file");
    return this.record("remove_format", [book.id], (b) => void b.formats.splice(index, 1));
  }
  cmd_books_trash_size(a: Record<string, unknown>): T.TrashSize {
    this.requireOpen();
    const kind = (a.kind as string | null) ?? "book";
    const trashed = this.books.filter((b) => b.trashedAt && b.kind === kind);
    return { books: trashed.length, bytes: trashed.reduce((s, b) => s + b.size, 0) };
  }
  cmd_books_empty_trash(a: Record<string, unknown>): T.EmptyTrashSummary {
    this.requireWritable();
    const kind = (a.kind as string | null) ?? "book";
    const gone = this.books.filter((b) => b.trashedAt && b.kind === kind);
    const ids = new Set(gone.map((b) => b.id));
    this.books = this.books.filter((b) => !ids.has(b.id));
    for (const id of ids) this.byId.delete(id);
    this.changed();
    if (gone.length) this.emit("books-changed", { seq: ++this.seq, changes: gone.map((b) => ({ id: b.id, revision: b.revision, kind: "removed" })) });
    return { books: gone.length, kept: 0, files: gone.reduce((n, b) => n + b.formats.length, 0), bytes: gone.reduce((s, b) => s + b.size, 0) };
  }
  private undoRedo(a: Record<string, unknown>, redo: boolean): T.UndoOutcome {
    this.requireWritable();
    const stack = redo ? this.redoStack : this.undoStack;
    const i = a.command == null ? stack.length - 1 : stack.findIndex((e) => e.id === a.command);
    if (i < 0) return { outcome: "nothing" };
    const [entry] = stack.splice(i, 1);
    if (entry.shelf) this.putShelf(entry.shelf.id, redo ? entry.shelf.after : entry.shelf.before);
    const applied = this.applyStates(redo ? entry.before : entry.after, redo ? entry.after : entry.before);
    if (!applied) return { outcome: "conflict", action: entry.action, title: entry.after[0]?.title ?? "" };
    this.announce(entry.action, applied);
    if (redo) {
      const again: DemoUndo = { ...entry, id: this.nextCommand++, before: entry.before, after: applied };
      this.undoStack.push(again);
      return { outcome: "undone", action: entry.action, count: applied.length, undo: again.id };
    }
    this.redoStack.push({ ...entry, before: applied, after: entry.after });
    return { outcome: "undone", action: entry.action, count: applied.length, redo: entry.id };
  }
  cmd_books_undo(a: Record<string, unknown>): T.UndoOutcome {
    return this.undoRedo(a, false);
  }
  cmd_books_redo(a: Record<string, unknown>): T.UndoOutcome {
    return this.undoRedo(a, true);
  }
  private embedStatus: T.EmbedStatus | null = null;
  private embedTimer: ReturnType<typeof setInterval> | undefined;
  private embedPlan(a: Record<string, unknown>): T.EmbedPlan {
    this.requireOpen();
    const ids = a.file != null ? [Math.floor(Number(a.file) / 10)] : a.selection ? this.selected(a.selection as T.BookSelection) : [];
    const plan = { totalFiles: 0, writableFiles: 0, skippedDrm: 0, skippedUnsupported: 0, skippedMissing: 0 };
    for (const id of ids)
      for (const format of this.byId.get(id)?.formats ?? []) {
        plan.totalFiles++;
        if (["epub", "kepub", "fb2", "fbz", "fb2.zip", "cbz"].includes(format)) plan.writableFiles++;
        else plan.skippedUnsupported++;
      }
    return plan;
  }
  cmd_books_embed_plan(a: Record<string, unknown>): T.EmbedPlan {
    return this.embedPlan(a);
  }
  cmd_books_embed_metadata(a: Record<string, unknown>): T.EmbedStatus {
    this.requireWritable();
    if (this.embedTimer) throw reject("conflict", "metadata embedding is already running", "embed_meta_running");
    const plan = this.embedPlan(a);
    const status: T.EmbedStatus = {
      phase: "running", total: plan.writableFiles, done: 0, updatedFiles: 0, updatedBooks: 0, skippedDrm: 0,
      skippedUnsupported: plan.skippedUnsupported, skippedMissing: 0, skippedTooLarge: 0, failed: 0,
    };
    this.embedStatus = status;
    const step = Math.max(1, Math.ceil(status.total / 20));
    const tick = () => {
      const s = this.embedStatus;
      if (!s || s.phase !== "running") return;
      s.done = Math.min(s.total, s.done + step);
      s.updatedFiles = s.done;
      s.updatedBooks = s.done;
      if (s.done >= s.total) this.embedEnd("done");
      else this.emit("embed-metadata", { ...s });
    };
    this.embedTimer = setInterval(tick, 120);
    this.emit("embed-metadata", { ...status });
    return { ...status };
  }
  private embedEnd(phase: "done" | "cancelled"): void {
    clearInterval(this.embedTimer);
    this.embedTimer = undefined;
    if (!this.embedStatus) return;
    this.embedStatus = { ...this.embedStatus, phase, endedAt: new Date().toISOString() };
    this.emit("embed-metadata", { ...this.embedStatus });
  }
  cmd_books_embed_status(): T.EmbedStatus | null {
    return this.embedStatus && { ...this.embedStatus };
  }
  cmd_books_embed_cancel(): null {
    if (this.embedTimer) this.embedEnd("cancelled");
    return null;
  }
  cmd_books_embed_dismiss(): null {
    if (!this.embedTimer) {
      this.embedStatus = null;
      this.emit("embed-metadata", null);
    }
    return null;
  }
  cmd_books_read(): null {
    this.requireOpen();
    return null;
  }
  cmd_books_reveal(): null {
    this.requireOpen();
    return null;
  }
  cmd_books_open_system(): null {
    this.requireOpen();
    return null;
  }

  // Organising

  private changedBooks(ids: number[], kind: "updated" | "removed" = "updated"): void {
    const changes = ids.map((id) => {
      const b = this.byId.get(id);
      if (b) b.revision++;
      return { id, revision: b?.revision ?? 1, kind };
    });
    this.changed();
    if (changes.length) this.emit("books-changed", { seq: ++this.seq, changes });
  }
  private recorded(count: number): T.ChangeOutcome {
    return count > 0 ? { command: this.nextCommand++, count } : { count };
  }
  private nameTable(kind: "tag" | "author" | "series"): string[] {
    return kind === "tag" ? TAG_NAMES : kind === "author" ? AUTHOR_NAMES : SERIES_NAMES;
  }
  private booksWith(kind: "tag" | "author" | "series", id: number): DemoBook[] {
    return this.books.filter((b) => (kind === "tag" ? b.tags.includes(id) : kind === "author" ? b.authors.includes(id) : b.series?.id === id));
  }
  private mergeNames(kind: "tag" | "author" | "series", ids: number[], into: number): T.ChangeOutcome {
    const from = new Set(ids.filter((i) => i !== into));
    const touched: number[] = [];
    for (const b of this.books) {
      if (kind === "tag" && b.tags.some((t) => from.has(t))) b.tags = [...new Set(b.tags.map((t) => (from.has(t) ? into : t)))];
      else if (kind === "author" && b.authors.some((a) => from.has(a))) b.authors = [...new Set(b.authors.map((a) => (from.has(a) ? into : a)))];
      else if (kind === "series" && b.series && from.has(b.series.id)) b.series = { ...b.series, id: into };
      else continue;
      touched.push(b.id);
    }
    this.changedBooks(touched);
    return this.recorded(touched.length);
  }
  private renameName(kind: "tag" | "author" | "series", a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const id = Number(a.id);
    const name = String(a.name ?? "");
    if (new TextEncoder().encode(name).length > 2000) throw reject("invalid_request", "text too long");
    const table = this.nameTable(kind);
    const clean = name.trim().normalize("NFC");
    if (!clean) throw reject("invalid_request", `library.invalid: empty ${kind} name`);
    if (table[id] === undefined) throw reject("invalid_request", `library.invalid: no such ${kind}`);
    const key = clean.toLowerCase();
    const clash = table.findIndex((n, i) => i !== id && n.toLowerCase() === key);
    if (clash >= 0) return this.mergeNames(kind, [id], clash);
    if (clean === table[id]) return { count: 0 };
    table[id] = clean;
    if (kind === "author") AUTHOR_KEYS[id] = sortKey(clean);
    const ids = this.booksWith(kind, id).map((b) => b.id);
    this.changedBooks(ids);
    return this.recorded(ids.length);
  }
  private mergeCommand(kind: "tag" | "author" | "series", a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const ids = (a.ids as number[]) ?? [];
    if (ids.length < 1 || ids.length > 10000) throw reject("invalid_request", "wrong number of ids");
    return this.mergeNames(kind, ids, Number(a.into));
  }
  cmd_tags_rename(a: Record<string, unknown>): T.ChangeOutcome { return this.renameName("tag", a); }
  cmd_authors_rename(a: Record<string, unknown>): T.ChangeOutcome { return this.renameName("author", a); }
  cmd_series_rename(a: Record<string, unknown>): T.ChangeOutcome { return this.renameName("series", a); }
  cmd_tags_merge(a: Record<string, unknown>): T.ChangeOutcome { return this.mergeCommand("tag", a); }
  cmd_authors_merge(a: Record<string, unknown>): T.ChangeOutcome { return this.mergeCommand("author", a); }
  cmd_series_merge(a: Record<string, unknown>): T.ChangeOutcome { return this.mergeCommand("series", a); }
  cmd_tags_delete(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const ids = new Set((a.ids as number[]) ?? []);
    if (ids.size < 1) throw reject("invalid_request", "wrong number of ids");
    const touched = this.books.filter((b) => b.tags.some((t) => ids.has(t)));
    for (const b of touched) b.tags = b.tags.filter((t) => !ids.has(t));
    this.changedBooks(touched.map((b) => b.id));
    return this.recorded(touched.length);
  }

  private collection(id: unknown): DemoCollection {
    const c = this.collections.find((x) => x.id === Number(id));
    if (!c) throw reject("invalid_request", "library.invalid: no such collection");
    return c;
  }
  private collectionName(name: unknown): string {
    const clean = String(name ?? "").trim().normalize("NFC");
    if (!clean) throw reject("invalid_request", "library.invalid: empty collection name");
    return clean;
  }
  cmd_collections_create(a: Record<string, unknown>): number {
    this.requireWritable();
    const id = Math.max(0, ...this.collections.map((c) => c.id)) + 1;
    this.collections.push({ id, name: this.collectionName(a.name), kind: (a.kind as T.BookKind) ?? "book", members: new Set(), cloth: null, glyph: null });
    this.changed();
    return id;
  }
  // Records a change of one collection as an undo entry of its own.
  private recordShelf(action: string, id: number, before?: DemoCollection, after?: DemoCollection): number {
    const entry: DemoUndo = { id: this.nextCommand++, action, before: [], after: [], shelf: { id, before: before && copyShelf(before), after: after && copyShelf(after) } };
    this.undoStack.push(entry);
    this.redoStack = [];
    return entry.id;
  }
  private putShelf(id: number, state?: DemoCollection): void {
    this.collections = this.collections.filter((x) => x.id !== id);
    if (state) this.collections = [...this.collections, copyShelf(state)].sort((a, b) => a.id - b.id);
    this.changed();
  }
  cmd_collections_rename(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const c = this.collection(a.id);
    const name = this.collectionName(a.name);
    if (name === c.name) return { count: 0 };
    const before = copyShelf(c);
    c.name = name;
    this.changed();
    return { command: this.recordShelf("collection_rename", c.id, before, c), count: 0 };
  }
  cmd_collections_set_mark(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const cloth = a.cloth == null ? null : Number(a.cloth);
    const glyph = a.glyph == null ? null : String(a.glyph);
    if (cloth !== null && !(Number.isInteger(cloth) && cloth >= 1 && cloth <= 8)) throw reject("invalid_request", "library.invalid: no such cloth");
    if (glyph !== null && !DEMO_GLYPHS.includes(glyph)) throw reject("invalid_request", "library.invalid: no such glyph");
    const c = this.collection(a.id);
    if (c.cloth === cloth && c.glyph === glyph) return { count: 0 };
    const before = copyShelf(c);
    c.cloth = cloth;
    c.glyph = glyph;
    this.changed();
    return { command: this.recordShelf("collection_mark", c.id, before, c), count: 0 };
  }
  cmd_collections_delete(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const c = this.collection(a.id);
    this.collections = this.collections.filter((x) => x !== c);
    const ids = [...c.members];
    this.changedBooks(ids);
    return { command: this.recordShelf("collection_delete", c.id, c, undefined), count: ids.length };
  }
  private membership(a: Record<string, unknown>, add: boolean): T.ChangeOutcome {
    this.requireWritable();
    const c = this.collection(a.id);
    if (c.query) throw reject("invalid_request", "library.invalid: smart collection");
    const ids = this.selected(a.selection as T.BookSelection).filter((id) => c.members.has(id) !== add);
    if (!ids.length) return { count: 0 };
    const before = copyShelf(c);
    for (const id of ids) (add ? c.members.add(id) : c.members.delete(id));
    this.changedBooks(ids);
    return { command: this.recordShelf(add ? "collection_add" : "collection_remove", c.id, before, c), count: ids.length };
  }
  cmd_collections_add(a: Record<string, unknown>): T.ChangeOutcome { return this.membership(a, true); }
  cmd_collections_remove(a: Record<string, unknown>): T.ChangeOutcome { return this.membership(a, false); }
  cmd_collections_for_books(a: Record<string, unknown>): Array<{ collectionId: number; count: number }> {
    this.requireOpen();
    const ids = new Set((a.bookIds as number[]) ?? []);
    return this.collections
      .filter((c) => !c.query)
      .map((c) => ({ collectionId: c.id, count: [...ids].filter((id) => c.members.has(id)).length }))
      .filter((x) => x.count > 0);
  }
  cmd_smart_collections_create(a: Record<string, unknown>): { id: number; command: number } {
    this.requireWritable();
    const q = a.query as T.BookQuery;
    if (!q?.filters?.length && !q?.search?.trim()) throw reject("invalid_request", "library.invalid: smart collection needs at least one rule");
    const id = Math.max(0, ...this.collections.map((c) => c.id)) + 1;
    const kind = (a.kind as T.BookKind) ?? q.kind ?? "book";
    const made: DemoCollection = { id, name: this.collectionName(a.name), kind, members: new Set(), cloth: (a.cloth as number) ?? null, glyph: (a.glyph as string) ?? null, query: { ...q, kind, trash: false } };
    this.collections.push(made);
    this.changed();
    return { id, command: this.recordShelf("smart_collection_create", id, undefined, made) };
  }
  cmd_smart_collections_update(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const c = this.collection(a.id);
    if (!c.query) throw reject("invalid_request", "library.invalid: not a smart collection");
    const before = copyShelf(c);
    c.name = this.collectionName(a.name);
    c.query = { ...(a.query as T.BookQuery), kind: c.kind, trash: false };
    this.changed();
    return { command: this.recordShelf("smart_collection_update", c.id, before, c), count: 0 };
  }

  // Each book whose id is a multiple of 997 has a copy right after it.
  private duplicatePairs(kind: T.BookKind): Array<[number, number]> {
    const out: Array<[number, number]> = [];
    for (const b of this.books) {
      if (b.id % 997 !== 0 || b.trashedAt || b.kind !== kind) continue;
      const copy = this.byId.get(b.id + 1);
      if (copy && !copy.trashedAt && copy.kind === kind) out.push([b.id, copy.id]);
    }
    return out;
  }
  private duplicateIds(): Set<number> {
    if (this.dupCache) return this.dupCache;
    const ids = new Set<number>();
    this.dupCache = ids;
    for (const kind of ["book", "comic"] as const) {
      for (const [x, y] of this.duplicatePairs(kind)) {
        if (this.dismissedPairs.has(`${x}-${y}`)) continue;
        ids.add(x);
        ids.add(y);
      }
    }
    return ids;
  }
  private member(id: number) {
    const b = this.byId.get(id) as DemoBook;
    return { book: this.row(b), derived: [], calibre: false };
  }
  cmd_books_reading_stats(a: Record<string, unknown>): unknown {
    this.requireOpen();
    const year = typeof a.year === "number" ? a.year : undefined;
    if (year !== undefined && (year < 1970 || year > 9999)) throw reject("invalid_request", "year out of range");
    const kind = a.kind === "comic" ? "comic" : "book";
    const total = this.books.filter((b) => (b.kind ?? "book") === kind).length;
    return demoReadingStats(year, kind, total, new URLSearchParams(typeof location === "undefined" ? "" : location.search).get("stats"));
  }
  // The summary card arrives as the raw PNG body with its name in a header.
  async invokeRaw(name: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    if (name !== "books_save_unwrapped_png") throw "raw calls are not available";
    if (this.scenario.fail === name) throw reject("internal", "the demo was asked to refuse this");
    const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    if (body.length < 8 || body.length > 20971520 || signature.some((b, i) => body[i] !== b)) throw reject("invalid_request", "invalid png payload");
    const fileName = /^[A-Za-z0-9_.-]+\.png$/.test(headers["x-tb-name"] ?? "") ? headers["x-tb-name"] : "tarno-books-unwrapped.png";
    this.savedPng = { fileName, bytes: body.length };
    // Page tests read the saved picture back from here.
    (globalThis as { tarnoDemoSavedPng?: Uint8Array }).tarnoDemoSavedPng = body;
    return { fileName, path: `/home/demo/Pictures/${fileName}` };
  }
  savedPng: { fileName: string; bytes: number } | undefined;
  cmd_prefs_set_playful_stats_name(): null {
    return null;
  }
  cmd_duplicates_list(a: Record<string, unknown>): unknown {
    this.requireOpen();
    const pairs = this.duplicatePairs((a.kind as T.BookKind) ?? "book");
    const live = pairs.filter(([x, y]) => !this.dismissedPairs.has(`${x}-${y}`)).reverse();
    const groups = live.slice(0, 1000).map(([x, y]) => ({ reason: x % 2 ? "isbn" : "title_author", books: [this.member(x), this.member(y)] }));
    return { total: live.length, books: live.length * 2, groups, dismissed: pairs.length - live.length };
  }
  cmd_duplicates_dismissed(a: Record<string, unknown>): unknown {
    this.requireOpen();
    return this.duplicatePairs((a.kind as T.BookKind) ?? "book")
      .filter(([x, y]) => this.dismissedPairs.has(`${x}-${y}`))
      .map(([x, y]) => ({ reason: "title_author", books: [this.member(x), this.member(y)] }));
  }
  private pairsOf(a: Record<string, unknown>): string[] {
    const ids = [...new Set((a.ids as number[]) ?? [])].sort((x, y) => x - y);
    if (!(a.ids as number[])?.length || (a.ids as number[]).length > 500) throw reject("invalid_request", "wrong number of ids");
    const out: string[] = [];
    for (let i = 0; i < ids.length; i++) for (let j = i + 1; j < ids.length; j++) out.push(`${ids[i]}-${ids[j]}`);
    return out;
  }
  cmd_duplicates_dismiss(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const pairs = this.pairsOf(a);
    if (pairs.length === 0) throw reject("invalid_request", "library.invalid: 2 to 500 books");
    const added = pairs.filter((p) => !this.dismissedPairs.has(p));
    for (const p of added) this.dismissedPairs.add(p);
    this.changed();
    return added.length ? { command: this.nextCommand++, count: 0 } : { count: 0 };
  }
  cmd_duplicates_restore(a: Record<string, unknown>): null {
    this.requireWritable();
    for (const p of this.pairsOf(a)) this.dismissedPairs.delete(p);
    this.changed();
    return null;
  }
  cmd_books_merge(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireWritable();
    const ids = (a.ids as number[]) ?? [];
    if (ids.length < 1 || ids.length > 10) throw reject("invalid_request", "wrong number of ids");
    if (new Set(ids).size < 2 || new Set(ids).size !== ids.length) throw reject("invalid_request", "library.invalid: merge takes 2 to 10 different books");
    const books = ids.map((id) => this.byId.get(id));
    if (books.some((b) => !b)) throw reject("not_found", "library.book_not_found", "book_not_found");
    const pick = (a.pick as Record<string, number>) ?? {};
    if (Object.values(pick).some((p) => p >= ids.length)) throw reject("invalid_request", "library.invalid: pick out of range");
    const kept = books[0] as DemoBook;
    const from = (field: string) => books[pick[field] ?? 0] as DemoBook;
    kept.title = from("title").title;
    kept.titleKey = sortKey(kept.title);
    kept.authors = from("authors").authors;
    kept.series = from("series").series;
    kept.formats = [...new Set(books.flatMap((b) => (b as DemoBook).formats))];
    const removed = new Set(ids.slice(1));
    this.books = this.books.filter((b) => !removed.has(b.id));
    for (const id of removed) this.byId.delete(id);
    this.changedBooks([kept.id]);
    this.emit("books-changed", { seq: ++this.seq, changes: [...removed].map((id) => ({ id, revision: 1, kind: "removed" })) });
    return { command: this.nextCommand++, count: ids.length };
  }
}

export interface DemoAnnotation {
  id: number;
  bookId: number;
  cfi?: string;
  textExcerpt: string;
  contextBefore: string;
  contextAfter: string;
  color: "amber" | "sage" | "slate" | "rose";
  note: string;
  chapter: string;
  source: string;
  createdAt: string;
  updatedAt: string;
}

function sampleAnnotations(bookId: number, nextId: () => number): DemoAnnotation[] {
  const samples: Array<Pick<DemoAnnotation, "textExcerpt" | "color" | "note" | "chapter">> = [
    { textExcerpt: "The lamps were lit one by one along the quay, and the river took them in.", color: "amber", note: "", chapter: "Chapter 1" },
    { textExcerpt: "Nobody keeps a map of the places they never meant to go.", color: "sage", note: "Quote this in the review.", chapter: "Chapter 4" },
    { textExcerpt: "She counted the bells and came out one short.", color: "rose", note: "", chapter: "Chapter 9" },
  ];
  return samples.map((x, i) => {
    const at = `2026-0${3 + i}-1${i}T09:30:00.000Z`;
    return { id: nextId(), bookId, cfi: `epubcfi(/6/${4 + 2 * i}!/4/2)`, contextBefore: "", contextAfter: "", source: "reader", createdAt: at, updatedAt: at, ...x };
  });
}

function lastFirst(name: string): string {
  const parts = name.split(" ");
  return parts.length > 1 ? `${parts.at(-1)}, ${parts.slice(0, -1).join(" ")}` : name;
}

export function demoTransport(scenario: Scenario = readScenario()): Transport & { backEnd: DemoBackEnd } {
  const backEnd = new DemoBackEnd(scenario);
  const transport: Transport & { backEnd: DemoBackEnd } = {
    backEnd,
    label: "main",
    // Answers arrive as tasks, as they do from the real back end.
    invoke: (name, args) => new Promise((resolve) => setTimeout(resolve, 0)).then(() => backEnd.invoke(name, args)),
    listen: (event, handler) => backEnd.listen(event, handler),
    invokeRaw: (name, body, headers) =>
      new Promise((resolve) => setTimeout(resolve, 0)).then(() => backEnd.invokeRaw(name, body, headers)),
  };
  lastTransport = transport;
  return transport;
}

let lastTransport: (Transport & { backEnd: DemoBackEnd }) | undefined;

// The demo back end the page already runs on, for calls made outside the
// page's bridge object.
export function sharedDemoTransport(): Transport & { backEnd: DemoBackEnd } {
  return lastTransport ?? demoTransport();
}
