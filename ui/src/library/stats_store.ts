// The statistics page's one store: selected year, last answer, loading and
// error, whether the summary card is open. It outlives the page (returning
// shows the last answer at once) and starts over when the library or the
// space changes; answers to requests that are no longer the latest are
// dropped.
import { toUiError } from "../shell/bridge";
import type { BookKind } from "../shell/types";
import { fallbackYear, ReadingStats } from "./stats_model";
import { safeStorage } from "../shell/prefs";

export interface StatsState {
  year: number | undefined;
  stats: ReadingStats | undefined;
  loading: boolean;
  error: string | undefined;
  unwrappedOpen: boolean;
  initialized: boolean;
}

export type StatsLoader = (year: number | undefined, kind: BookKind) => Promise<ReadingStats>;

export class StatsStore {
  state: StatsState;
  private request = 0;
  private identity = "";
  private listeners = new Set<() => void>();

  constructor(
    private readonly loader: StatsLoader,
    private readonly now: () => Date = () => new Date(),
  ) {
    this.state = this.initial();
  }

  private initial(): StatsState {
    return { year: this.now().getFullYear(), stats: undefined, loading: false, error: undefined, unwrappedOpen: false, initialized: false };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<StatsState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // Starts over when the library (uid, else path) or the space changes.
  follow(library: string, kind: BookKind): void {
    const identity = `${kind}\u0000${library}`;
    if (identity === this.identity) return;
    this.identity = identity;
    this.request++;
    this.set(this.initial());
  }

  get kind(): BookKind {
    return this.identity.startsWith("comic\u0000") ? "comic" : "book";
  }

  async load(year: number | undefined, fallback: boolean): Promise<void> {
    const request = ++this.request;
    this.set({ year, loading: true, error: undefined });
    try {
      const stats = await this.loader(year, this.kind);
      if (request !== this.request) return;
      const other = fallback ? fallbackYear(stats, year) : undefined;
      if (other !== undefined) return this.load(other, false);
      this.set({ stats, loading: false, initialized: true });
    } catch (e) {
      if (request !== this.request) return;
      this.set({ error: toUiError(e).message, loading: false, initialized: true });
    }
  }

  // Loads the selected year again; the year switches by itself only before
  // the first answer.
  refresh(): Promise<void> {
    return this.load(this.state.year, !this.state.initialized);
  }

  pick(year: number | undefined): void {
    if (year === undefined) this.set({ unwrappedOpen: false });
    if (year === this.state.year && this.state.stats && !this.state.loading) return;
    void this.load(year, false);
  }

  setUnwrapped(open: boolean): void {
    this.set({ unwrappedOpen: open });
  }
}

// The page's title follows the preference `playfulStatsName` (on by default).
type NameListener = (playful: boolean) => void;
const nameListeners = new Set<NameListener>();
let playful = storedPlayful();

function storedPlayful(): boolean {
  try {
    const prefs = JSON.parse(safeStorage()?.getItem("tarnobooks.prefs") ?? "{}") as Record<string, unknown>;
    return prefs.playfulStatsName !== false;
  } catch {
    return true;
  }
}

export function playfulName(): boolean {
  return playful;
}

export function setPlayfulName(value: boolean): void {
  if (value === playful) return;
  playful = value;
  for (const l of [...nameListeners]) l(value);
}

export function onPlayfulName(listener: NameListener): () => void {
  nameListeners.add(listener);
  return () => nameListeners.delete(listener);
}
