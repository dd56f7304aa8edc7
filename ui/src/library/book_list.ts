// The book list of the current query as the virtual views see it: the count
// and the rows fetched page by page around what is on screen. Answers to an
// older query are dropped; a refresh keeps the rows shown until the new ones
// arrive, so the view never blinks.
import type { BookQuery, BookRow, BookWindow } from "../shell/types";

export const PAGE_SIZE = 100;

export type FetchWindow = (query: BookQuery, offset: number, limit: number) => Promise<BookWindow>;

export class BookList {
  count: number | undefined;
  private pages = new Map<number, BookRow[]>();
  private stale = new Set<number>();
  private pending = new Set<number>();
  private generation = 0;
  private wanted: [number, number] = [0, 0];

  private readonly listeners = new Set<() => void>();

  constructor(
    public query: BookQuery,
    private readonly fetch: FetchWindow,
    private readonly onError: (error: unknown) => void = () => {},
  ) {}

  // Views that draw the list follow its changes; returns the remover.
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private onChange(): void {
    for (const l of [...this.listeners]) l();
  }

  // A new query: everything known is dropped.
  setQuery(query: BookQuery): void {
    this.query = query;
    this.generation++;
    this.pages.clear();
    this.stale.clear();
    this.pending.clear();
    this.count = undefined;
    this.ensure(this.wanted[0], this.wanted[1]);
    this.onChange();
  }

  // The library changed: the rows shown stay until fresh ones replace them.
  refresh(): void {
    this.generation++;
    for (const p of this.pages.keys()) this.stale.add(p);
    this.pending.clear();
    const [first, last] = this.wanted;
    const firstPage = Math.floor(first / PAGE_SIZE);
    const lastPage = Math.floor(Math.max(first, last) / PAGE_SIZE);
    for (let p = firstPage; p <= lastPage; p++) this.load(p);
    if (this.pages.size === 0) this.load(0);
  }

  rowAt(index: number): BookRow | undefined {
    return this.pages.get(Math.floor(index / PAGE_SIZE))?.[index % PAGE_SIZE];
  }

  // Asks for the rows first..last (inclusive) and a little around them.
  ensure(first: number, last: number): void {
    this.wanted = [first, last];
    const firstPage = Math.max(0, Math.floor(first / PAGE_SIZE));
    let lastPage = Math.floor(Math.max(first, last) / PAGE_SIZE);
    if (this.count !== undefined) lastPage = Math.min(lastPage, Math.max(0, Math.ceil(this.count / PAGE_SIZE) - 1));
    for (let p = firstPage; p <= lastPage; p++) {
      if ((!this.pages.has(p) || this.stale.has(p)) && !this.pending.has(p)) this.load(p);
    }
    // Pages far away from the view are let go, so memory stays bounded.
    if (this.pages.size > 60) {
      for (const p of [...this.pages.keys()]) if (p < firstPage - 20 || p > lastPage + 20) this.pages.delete(p);
    }
  }

  private load(page: number): void {
    const generation = this.generation;
    this.pending.add(page);
    this.fetch(this.query, page * PAGE_SIZE, PAGE_SIZE).then(
      (answer) => {
        if (generation !== this.generation) return;
        this.pending.delete(page);
        this.stale.delete(page);
        this.count = answer.count;
        this.pages.set(page, answer.rows);
        this.onChange();
      },
      (error: unknown) => {
        if (generation !== this.generation) return;
        this.pending.delete(page);
        this.onError(error);
      },
    );
  }

  // The ids of loaded rows between two indexes, or undefined when a row in
  // between is not loaded.
  loadedIds(from: number, to: number): number[] | undefined {
    const ids: number[] = [];
    for (let i = Math.min(from, to); i <= Math.max(from, to); i++) {
      const row = this.rowAt(i);
      if (!row) return undefined;
      ids.push(row.id);
    }
    return ids;
  }
}
