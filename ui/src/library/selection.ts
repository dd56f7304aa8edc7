// The selection of the book list as the back end takes it (`BookSelection`):
// either the listed books, or every book of the query but the listed ones.
// The focus is the row the keyboard acts on; the anchor is where a range
// selection starts.
import type { BookQuery, BookSelection } from "../shell/types";

export class SelectionModel {
  all = false;
  // include when !all, exclude when all
  ids = new Set<number>();
  focus = -1;
  anchor = -1;

  clear(): void {
    this.all = false;
    this.ids = new Set();
    this.anchor = -1;
  }

  isSelected(id: number): boolean {
    return this.all ? !this.ids.has(id) : this.ids.has(id);
  }

  count(total: number): number {
    return this.all ? Math.max(0, total - this.ids.size) : this.ids.size;
  }

  single(id: number, index: number): void {
    this.all = false;
    this.ids = new Set([id]);
    this.focus = index;
    this.anchor = index;
  }

  toggle(id: number, index: number): void {
    if (this.ids.has(id)) this.ids.delete(id);
    else this.ids.add(id);
    this.ids = new Set(this.ids);
    this.focus = index;
    this.anchor = index;
  }

  // Replaces the selection with a range (ids in list order), keeping the anchor.
  range(ids: number[], index: number, add: boolean): void {
    const base = add && !this.all ? this.ids : new Set<number>();
    this.all = false;
    this.ids = new Set([...base, ...ids]);
    this.focus = index;
  }

  selectAll(): void {
    this.all = true;
    this.ids = new Set();
  }

  toBookSelection(query: BookQuery): BookSelection {
    const ids = [...this.ids];
    return this.all ? { query, include: [], all: true, exclude: ids } : { query, include: ids, all: false, exclude: [] };
  }
}

// Geometry of the virtual views: which rows (list) or card rows (grid) are on
// screen with a margin, and where the n-th row sits.
export interface Viewport {
  scrollTop: number;
  height: number;
}

export function visibleRange(view: Viewport, rowHeight: number, rows: number, overscan = 4): [number, number] {
  if (rows <= 0) return [0, -1];
  const first = Math.max(0, Math.floor(view.scrollTop / rowHeight) - overscan);
  const last = Math.min(rows - 1, Math.ceil((view.scrollTop + view.height) / rowHeight) + overscan);
  return [first, last];
}

export function gridColumns(width: number, cardWidth: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (cardWidth + gap)));
}

// The index the arrow keys move the focus to.
export function moveFocus(index: number, key: string, count: number, columns: number, pageRows: number): number {
  if (count === 0) return -1;
  const step: Record<string, number> = {
    ArrowDown: columns,
    ArrowUp: -columns,
    ArrowRight: columns > 1 ? 1 : 0,
    ArrowLeft: columns > 1 ? -1 : 0,
    PageDown: pageRows * columns,
    PageUp: -pageRows * columns,
  };
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  if (index < 0) return 0;
  return Math.min(count - 1, Math.max(0, index + (step[key] ?? 0)));
}
