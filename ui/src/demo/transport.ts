// The demo back end: answers the library window's commands from sample books
// held in the page, so the pages run in an ordinary browser. Query parameters
// choose the scenario: library=first-run|setup|empty-folder|locked|missing|
// failed|newer|readonly|empty, books=N (100000 by default), fail=<command>
// (that command fails). "tarnobooks.demo.fail" = "1" makes get_app_info fail.
import type { Transport } from "../shell/bridge";
import type * as T from "../shell/types";
import { demoPanels, demoSession } from "./reader_book";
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
  private undoStack: Array<{ id: number; ids: number[]; action: "trash" }> = [];
  private redoStack: Array<{ id: number; ids: number[]; action: "trash" }> = [];
  private nextCommand = 1;
  private seq = 0;

  constructor(private readonly scenario: Scenario) {
    const open = ["open", "newer", "readonly", "empty"].includes(scenario.library);
    if (open) this.fill(scenario.library === "empty" ? 0 : scenario.books);
    this.status = statusFor(scenario.library, this.books.length);
  }

  private fill(count: number): void {
    this.books = makeLibrary(count);
    this.byId = new Map(this.books.map((b) => [b.id, b]));
    this.changed();
  }

  private changed(): void {
    this.cache = undefined;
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
    return demoSession(new URLSearchParams(globalThis.location?.search ?? "").get("book"));
  }
  cmd_reader_save_position(): null {
    return null;
  }
  cmd_reader_record_activity(): null {
    return null;
  }
  cmd_reader_close(): null {
    return null;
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
      case "duplicates": return book.id % 997 === 0;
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
    return detailsOf(book);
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
      if (b.id % 997 === 0) duplicates++;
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
      collections: kind === "book"
        ? [
            { id: 1, name: "Summer Reading", sort: "Summer Reading", count: 24, cloth: 3, glyph: "sun", smart: false },
            { id: 2, name: "Highly Rated", sort: "Highly Rated", count: 0, cloth: null, glyph: null, smart: true, query: { trash: false, filters: [{ kind: "min_rating", value: 8 }], sort: "title", reverse: false } },
          ]
        : [],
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

  private setTrashed(ids: number[], trashed: boolean): void {
    const now = new Date().toISOString();
    for (const id of ids) {
      const b = this.byId.get(id);
      if (!b) continue;
      if (trashed) b.trashedAt = now;
      else delete b.trashedAt;
      b.revision++;
    }
    this.changed();
    this.emit("books-changed", {
      seq: ++this.seq,
      changes: ids.map((id) => ({ id, revision: this.byId.get(id)?.revision ?? 1, kind: trashed ? "trashed" : "restored" })),
    });
  }

  cmd_books_trash(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireOpen();
    if (this.status.readOnly) throw reject("read_only", "library.read_only", "library_read_only");
    const ids = this.selected(a.selection as T.BookSelection);
    this.setTrashed(ids, true);
    const entry = { id: this.nextCommand++, ids, action: "trash" as const };
    this.undoStack.push(entry);
    this.redoStack = [];
    return { command: entry.id, count: ids.length };
  }
  cmd_books_restore(a: Record<string, unknown>): T.ChangeOutcome {
    this.requireOpen();
    const ids = this.selected(a.selection as T.BookSelection);
    this.setTrashed(ids, false);
    return { count: ids.length };
  }
  cmd_books_undo(a: Record<string, unknown>): T.UndoOutcome {
    this.requireOpen();
    const i = a.command == null ? this.undoStack.length - 1 : this.undoStack.findIndex((e) => e.id === a.command);
    if (i < 0) return { outcome: "nothing" };
    const [entry] = this.undoStack.splice(i, 1);
    this.setTrashed(entry.ids, false);
    const redo = { ...entry, id: this.nextCommand++ };
    this.redoStack.push(redo);
    return { outcome: "undone", action: entry.action, count: entry.ids.length, redo: redo.id };
  }
  cmd_books_redo(a: Record<string, unknown>): T.UndoOutcome {
    this.requireOpen();
    const i = a.command == null ? this.redoStack.length - 1 : this.redoStack.findIndex((e) => e.id === a.command);
    if (i < 0) return { outcome: "nothing" };
    const [entry] = this.redoStack.splice(i, 1);
    this.setTrashed(entry.ids, true);
    const undo = { ...entry, id: this.nextCommand++ };
    this.undoStack.push(undo);
    return { outcome: "undone", action: entry.action, count: entry.ids.length, undo: undo.id };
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
}

function lastFirst(name: string): string {
  const parts = name.split(" ");
  return parts.length > 1 ? `${parts.at(-1)}, ${parts.slice(0, -1).join(" ")}` : name;
}

export function demoTransport(scenario: Scenario = readScenario()): Transport & { backEnd: DemoBackEnd } {
  const backEnd = new DemoBackEnd(scenario);
  return {
    backEnd,
    label: "main",
    // Answers arrive as tasks, as they do from the real back end.
    invoke: (name, args) => new Promise((resolve) => setTimeout(resolve, 0)).then(() => backEnd.invoke(name, args)),
    listen: (event, handler) => backEnd.listen(event, handler),
  };
}
