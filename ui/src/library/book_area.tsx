// The books of the query as a cover grid or a list with columns. Both are
// virtual: only the rows on screen (and a few around them) are in the page,
// positioned inside a spacer as tall as the whole list. Handles the
// selection by pointer and keyboard, opening, moving to the trash and
// jumping to the letters typed.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { formatDate, formatSize, t, translations } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import { chordOf } from "../shell/keys";
import type { BookQuery, BookRow, BookSort } from "../shell/types";
import { useApp } from "./app";
import type { BookList } from "./book_list";
import type { ViewMode } from "./library_view";
import { gridColumns, moveFocus, SelectionModel, visibleRange } from "./selection";

const LIST_ROW = 40;
const CARD_WIDTH = 148;
const CARD_GAP = 22;
const CARD_HEIGHT = 222 + 62;
const GRID_PAD = 24;

const COVER_KEY = /^[0-9a-f]{64}$/;

export function coverUrl(key: string | undefined, size: "thumb" | "cover"): string | undefined {
  return key && COVER_KEY.test(key) ? `tbcover://localhost/${size}/${key}` : undefined;
}

interface Props {
  list: BookList;
  selection: SelectionModel;
  view: ViewMode;
  query: BookQuery;
  onSelectionChange: () => void;
  readOnly: boolean;
  filtered: boolean;
  clearFilters: () => void;
  sortBy: (s: BookSort) => void;
  sort: BookSort;
  reverse: boolean;
}

export function BookArea(props: Props): JSX.Element {
  const { api, fail, notify, undo, page } = useApp();
  const { list, selection, view } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ scrollTop: 0, height: 600, width: 800 });
  // While the view jumps by more than a screen a frame (a fling, a drag of
  // the scroll bar), rows are drawn as light placeholders and nothing is
  // fetched; the real rows come once the scrolling settles.
  const [fast, setFast] = useState(false);
  const lastMove = useRef({ top: 0, frames: 0, at: 0 });
  // Settled: three frames and 100 ms without the view moving. Counting frames
  // as well as time keeps a busy machine from ending a fling too early.
  const watchSettle = () => {
    const check = () => {
      const el = scroller.current;
      if (!el) return;
      const m = lastMove.current;
      if (el.scrollTop !== m.top) lastMove.current = { top: el.scrollTop, frames: 0, at: performance.now() };
      else m.frames++;
      if (lastMove.current.frames >= 3 && performance.now() - lastMove.current.at >= 100) setFast(false);
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  };
  const frame = useRef(0);
  const typed = useRef({ text: "", at: 0 });
  const [, setVersion] = useState(0);
  // A row chosen before it was loaded (a jump, Page Down) is selected once it arrives.
  const pendingSelect = useRef(-1);
  useEffect(
    () =>
      list.subscribe(() => {
        const row = pendingSelect.current >= 0 ? list.rowAt(pendingSelect.current) : undefined;
        if (row) {
          selection.single(row.id, pendingSelect.current);
          pendingSelect.current = -1;
          props.onSelectionChange();
        }
        setVersion((v) => v + 1);
      }),
    [list],
  );

  const columns = view === "grid" ? gridColumns(box.width - 2 * GRID_PAD, CARD_WIDTH, CARD_GAP) : 1;
  // The room left over in a line is shared out between the cards.
  const gap = columns > 1 ? Math.min(56, (box.width - 2 * GRID_PAD - columns * CARD_WIDTH) / (columns - 1)) : CARD_GAP;
  const rowHeight = view === "grid" ? CARD_HEIGHT + CARD_GAP : LIST_ROW;
  const count = list.count ?? 0;
  const lines = Math.ceil(count / columns);
  const [first, last] = visibleRange({ scrollTop: box.scrollTop, height: box.height }, rowHeight, lines, view === "grid" ? 1 : 6);
  if (!fast) list.ensure(first * columns, (last + 1) * columns - 1);

  useLayoutEffect(() => {
    const el = scroller.current!;
    const measure = () =>
      setBox((b) => ({ ...b, height: el.clientHeight, width: el.clientWidth, scrollTop: el.scrollTop }));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // A new query starts at the top.
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [props.query]);

  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = scroller.current;
      if (!el) return;
      const jump = Math.abs(el.scrollTop - box.scrollTop) > el.clientHeight * 1.5;
      if (jump) {
        lastMove.current = { top: el.scrollTop, frames: 0, at: performance.now() };
        if (!fast) {
          setFast(true);
          watchSettle();
        }
      }
      setBox((b) => (b.scrollTop === el.scrollTop ? b : { ...b, scrollTop: el.scrollTop }));
    });
  };

  const scrollToIndex = (index: number, align: "nearest" | "start" = "nearest") => {
    const el = scroller.current;
    if (!el || index < 0) return;
    const top = Math.floor(index / columns) * rowHeight + (view === "grid" ? GRID_PAD : 0);
    if (align === "start") el.scrollTop = Math.max(0, top - (view === "grid" ? GRID_PAD : 0));
    else if (top < el.scrollTop) el.scrollTop = top - (view === "grid" ? GRID_PAD : 0);
    else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight + (view === "grid" ? GRID_PAD : 0);
  };

  const selectRange = async (index: number, add: boolean) => {
    const anchor = selection.anchor < 0 ? index : selection.anchor;
    let ids = list.loadedIds(anchor, index);
    if (!ids) {
      ids = [];
      const from = Math.min(anchor, index);
      const to = Math.max(anchor, index);
      for (let offset = from; offset <= to; offset += 1000) {
        ids.push(...(await api.booksIds({ query: props.query, offset, limit: Math.min(1000, to - offset + 1) })));
      }
    }
    if (selection.anchor < 0) selection.anchor = anchor;
    selection.range(ids, index, add);
    props.onSelectionChange();
  };

  const click = (e: MouseEvent, row: BookRow, index: number) => {
    const chord = chordOf({ key: "x", ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, altKey: e.altKey }, page.os);
    if (chord === "Shift+X" || chord === "Mod+Shift+X") void selectRange(index, chord === "Mod+Shift+X").catch(fail);
    else if (chord === "Mod+X") selection.toggle(row.id, index);
    else selection.single(row.id, index);
    props.onSelectionChange();
    scroller.current?.parentElement?.focus({ preventScroll: true });
  };

  const open = (row: BookRow | undefined) => {
    if (row) api.booksRead({ id: row.id }).catch(fail);
  };

  const trash = () => {
    if (props.readOnly || selection.count(count) === 0 || props.query.trash) return;
    api.booksTrash({ selection: selection.toBookSelection(props.query) }).then((outcome) => {
      selection.clear();
      props.onSelectionChange();
      notify({
        text: t("undo.trashed", { count: outcome.count }),
        action: outcome.command !== undefined ? { label: t("undo.undo"), run: () => undo(outcome.command) } : undefined,
      });
    }, fail);
  };

  const jump = (letter: string) => {
    const now = Date.now();
    typed.current = { text: (now - typed.current.at < 900 ? typed.current.text : "") + letter, at: now };
    const prefix = [...typed.current.text].slice(0, 8).join("");
    api.booksPosition({ query: props.query, prefix }).then((index) => {
      if (index === null || count === 0) return;
      const target = Math.min(index, count - 1);
      selection.focus = target;
      selection.anchor = target;
      const row = list.rowAt(target);
      if (row) selection.single(row.id, target);
      else {
        selection.clear();
        pendingSelect.current = target;
      }
      scrollToIndex(target, "start");
      props.onSelectionChange();
    }, fail);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const chord = chordOf(e, page.os);
    const key = chord.replace(/^Shift\+/, "");
    if (["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"].includes(key)) {
      e.preventDefault();
      const pageRows = Math.max(1, Math.floor(box.height / rowHeight) - 1);
      const next = moveFocus(selection.focus, key, count, columns, pageRows);
      if (next < 0) return;
      if (chord.startsWith("Shift+")) {
        void selectRange(next, false).catch(fail);
      } else {
        const row = list.rowAt(next);
        if (row) selection.single(row.id, next);
        else {
          selection.focus = next;
          pendingSelect.current = next;
        }
      }
      scrollToIndex(next);
      props.onSelectionChange();
    } else if (chord === "Enter") {
      e.preventDefault();
      open(list.rowAt(selection.focus));
    } else if (chord === "Delete" || (page.os === "mac" && chord === "Mod+Backspace")) {
      e.preventDefault();
      trash();
    } else if (chord === "Mod+A") {
      e.preventDefault();
      selection.selectAll();
      props.onSelectionChange();
    } else if (chord === "Escape" && selection.count(count) > 0) {
      e.preventDefault();
      e.stopPropagation();
      selection.clear();
      props.onSelectionChange();
    } else if (e.key.length === 1 && /\p{L}|\p{N}/u.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      jump(e.key);
    }
  };

  // Elements are keyed by their slot in the drawn range, so rows that scroll
  // in reuse the elements of rows that scrolled out instead of new ones.
  const slots = Math.max(1, (last - first + 1) * columns);
  const items: JSX.Element[] = [];
  // During a fling nothing is drawn but the spacer's placeholder pattern.
  for (let line = first; line <= (fast ? first - 1 : last); line++) {
    for (let c = 0; c < columns; c++) {
      const index = line * columns + c;
      if (index >= count) break;
      const row = list.rowAt(index);
      const selected = row ? selection.isSelected(row.id) : false;
      const focused = selection.focus === index;
      const common = {
        id: `book-${index}`,
        role: "option" as const,
        "aria-selected": selected,
        "aria-posinset": index + 1,
        "aria-setsize": count,
        onClick: row ? (e: MouseEvent) => click(e, row, index) : undefined,
        onDblClick: row ? () => open(row) : undefined,
      };
      const cls = `${selected ? " selected" : ""}${focused ? " focused" : ""}`;
      if (view === "grid") {
        items.push(
          <div
            key={index % slots}
            {...common}
            class={`book-card${cls}${row ? "" : " placeholder"}`}
            style={{ transform: `translate(${GRID_PAD + c * (CARD_WIDTH + gap)}px, ${GRID_PAD + line * rowHeight}px)` }}
          >
            {row ? <CardContent row={row} /> : <div class="cover skeleton" />}
          </div>,
        );
      } else {
        items.push(
          <div key={index % slots} {...common} class={`book-row${cls}${index % 2 ? " odd" : ""}`} style={{ transform: `translateY(${line * rowHeight}px)` }}>
            {row ? <RowContent row={row} /> : <span class="skeleton-line" />}
          </div>,
        );
      }
    }
  }

  const selectedCount = selection.count(count);
  const empty = list.count === 0;
  return (
    <div
      class={`book-area ${view}`}
      tabIndex={0}
      role="listbox"
      aria-multiselectable="true"
      aria-label={t("library.list.label")}
      aria-activedescendant={selection.focus >= first * columns && selection.focus <= (last + 1) * columns ? `book-${selection.focus}` : undefined}
      onKeyDown={onKeyDown}
    >
      {view === "list" && <ListHeader sort={props.sort} reverse={props.reverse} sortBy={props.sortBy} trash={props.query.trash} />}
      <div class="scroller" ref={scroller} onScroll={onScroll}>
        <div class={fast ? "spacer flinging" : "spacer"} style={{ height: `${lines * rowHeight + (view === "grid" ? 2 * GRID_PAD : 0)}px` }}>
          {items}
        </div>
        {empty && (
          <div class="empty-state" role="status">
            <Icon name={props.query.trash ? "trash" : props.filtered ? "search" : "book"} />
            <h2>{t(props.query.trash ? "library.list.trashEmptyTitle" : props.filtered ? "library.list.noMatchTitle" : "library.list.emptyTitle")}</h2>
            {!props.query.trash && <p>{t(props.filtered ? "library.list.noMatchBody" : "library.list.emptyBody")}</p>}
            {props.filtered && !props.query.trash && (
              <button onClick={props.clearFilters}>{t("library.list.clearFilters")}</button>
            )}
          </div>
        )}
      </div>
      <footer class="statusbar" aria-live="polite">
        <span data-testid="book-count">{list.count === undefined ? t("library.list.loading") : t("library.list.count", { count })}</span>
        {/* Read as one text (screen readers, copies): the two counts need a space between them. */}
        {selectedCount > 0 && " "}
        {selectedCount > 0 && (
          <span class="selected-count" data-testid="selected-count">
            {t("library.selection.count", { count: selectedCount })}
          </span>
        )}
      </footer>
    </div>
  );
}

function ListHeader(props: { sort: BookSort; reverse: boolean; sortBy: (s: BookSort) => void; trash: boolean }): JSX.Element {
  const col = (name: string, sort?: BookSort) => (
    <div role="columnheader" class={`col col-${name}`} aria-sort={sort && props.sort === sort ? (props.reverse ? "descending" : "ascending") : undefined}>
      {sort && !props.trash ? (
        <button class="col-button" onClick={() => props.sortBy(sort)}>
          {t(`library.columns.${name}`)}
          {props.sort === sort && <span class="sort-mark">{props.reverse ? "▾" : "▴"}</span>}
        </button>
      ) : (
        <span>{t(`library.columns.${name}`)}</span>
      )}
    </div>
  );
  return (
    <div class="list-header" role="row">
      {col("title", "title")}
      {col("author", "author")}
      {col("series", "series")}
      {col("format")}
      {col("size")}
      {col("added", "added")}
      {col("status")}
      {col("rating", "rating")}
    </div>
  );
}

function hue(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return h % 360;
}

// The drawn stand-in for a book without a cover picture.
export function CoverArt({ row, size }: { row: Pick<BookRow, "title" | "authors" | "cover" | "coverCrop">; size: "thumb" | "cover" }): JSX.Element {
  const { api } = useApp();
  // A count, not a flag: the same card shows another book after the list
  // changes, and a second failure must still draw it again.
  const [, setFailures] = useState(0);
  const url = coverUrl(row.cover, size);
  if (url && !api.covers.failed(row.cover!)) {
    return (
      <img
        class={row.coverCrop ? "cover crop" : "cover"}
        src={url}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        onError={() => {
          api.covers.markFailed(row.cover!);
          setFailures((n) => n + 1);
        }}
      />
    );
  }
  return (
    <div class="cover drawn" style={{ "--hue": String(hue(row.title + (row.authors[0] ?? ""))) }} aria-hidden="true">
      <span class="drawn-title">{row.title}</span>
      <span class="drawn-author">{row.authors[0] ?? ""}</span>
    </div>
  );
}

function CardContent({ row }: { row: BookRow }): JSX.Element {
  return (
    <>
      <div class="cover-box">
        <CoverArt row={row} size="thumb" />
        {row.progress !== undefined && row.status === "reading" && (
          <div class="progress-strip" aria-hidden="true">
            <span style={{ width: `${Math.round(row.progress * 100)}%` }} />
          </div>
        )}
        {row.status === "finished" && (
          <span class="badge finished" aria-hidden="true">
            <Icon name="check" />
          </span>
        )}
      </div>
      <div class="card-title" title={row.title}>
        {row.title}
      </div>
      <div class="card-author">{row.authors.join(", ") || "\u00a0"}</div>
    </>
  );
}

function stars(rating: number | undefined): string {
  if (!rating) return "";
  const full = Math.round(rating / 2);
  return "★".repeat(full) + "☆".repeat(5 - full);
}

function RowContent({ row }: { row: BookRow }): JSX.Element {
  return (
    <>
      <span class="col col-title" role="gridcell">
        {row.favourite && <Icon name="heart" />}
        <span class="ellipsis">{row.title}</span>
      </span>
      <span class="col col-author ellipsis">{row.authors.join(", ")}</span>
      <span class="col col-series ellipsis">
        {row.series ? (row.series.index !== undefined ? `${row.series.name} #${row.series.index}` : row.series.name) : ""}
      </span>
      <span class="col col-format">{row.formats.map((f) => f.toUpperCase()).join(", ")}</span>
      <span class="col col-size numeric">{formatSize(translations, row.size)}</span>
      <span class="col col-added numeric">{formatDate(translations.language, row.addedAt)}</span>
      <span class={`col col-status status-${row.status}`}>
        {row.status === "reading" && row.progress !== undefined
          ? t("library.status.progress", { percent: Math.round(row.progress * 100) })
          : t(`library.status.${row.status}`)}
      </span>
      <span class="col col-rating" aria-label={row.rating ? t("library.rating", { value: row.rating / 2 }) : undefined}>
        {stars(row.rating)}
      </span>
    </>
  );
}
