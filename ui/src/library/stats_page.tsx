// The statistics page of the library window: a reading almanac of one year
// or of all time for the current space, with the period selector, the desk,
// cover shelves, the reading calendar, the ribbon timeline, the library
// portrait and the highlights; it opens the yearly summary card.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { formatDate, formatNumber, languageName, t, translations, tv } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookFilter, BookKind, Prefs } from "../shell/types";
import { useApp, useEscapeLayer } from "./app";
import { CoverArt } from "./book_area";
import {
  calendarWeeks, CLOTHS, clothOf, colophonParts, dateParts, dayTooltip, HIGHLIGHT_COLORS, HIGHLIGHT_HEX, HighlightColor, percentOf,
  periodSegments, ReadingStats, ribbonOf, shelvesOf, showsUnwrapped, spineSizes, StatsDeskBook, StatsFacet, StatsFinishedBook, statusText, Tr,
} from "./stats_model";
import { onPlayfulName, playfulName, setPlayfulName, StatsStore } from "./stats_store";
import { UnwrappedCard } from "./stats_card";
import "./stats.css";

export const tr: Tr = (key, values) => tv(key, values);
export const monthNames = (long: boolean) => t(long ? "stats.months.long" : "stats.months.short").split("|");
export const weekdayNames = (long: boolean) => t(long ? "stats.weekdays.long" : "stats.weekdays.short").split("|");
const num = (n: number) => formatNumber(translations.language, n);

let store: StatsStore | undefined;
function sharedStore(load: (year: number | undefined, kind: BookKind) => Promise<ReadingStats>): StatsStore {
  store ??= new StatsStore(load);
  return store;
}

// The page's title, following the preference; the sidebar shows the same.
export function useStatsTitle(): string {
  const { api } = useApp();
  const [playful, setPlayful] = useState(playfulName());
  useEffect(() => onPlayfulName(setPlayful), []);
  useEffect(() => {
    const off = api.onSettingsChanged((p: Prefs) => setPlayfulName((p as Prefs & { playfulStatsName?: boolean }).playfulStatsName !== false));
    return () => void off.then((f) => f());
  }, []);
  return t(playful ? "stats.titlePlayful" : "stats.titlePlain");
}

export interface StatsPageProps {
  kind: BookKind;
  // The open library's uid, else its path.
  library: string;
  // Changes when the library's totals or devices change.
  refreshKey: string;
  openBook: (id: number) => void;
  filter: (filter: BookFilter) => void;
}

export function StatsPage(props: StatsPageProps): JSX.Element {
  const { api, fail } = useApp();
  const s = sharedStore((year, kind) => api.booksReadingStats({ year: year ?? null, kind }) as Promise<ReadingStats>);
  const [, setTick] = useState(0);
  useEffect(() => s.subscribe(() => setTick((n) => n + 1)), []);
  s.follow(props.library, props.kind);
  const title = useStatsTitle();

  useEffect(() => void s.refresh(), [props.library, props.kind, props.refreshKey]);
  useEffect(() => {
    const refresh = () => void s.refresh();
    const offs = [api.onBooksChanged(refresh), api.onLibraryInvalidated(refresh)];
    return () => {
      offs.forEach((o) => void o.then((f) => f()));
      s.setUnwrapped(false);
    };
  }, []);

  const st = s.state;
  const [menu, setMenu] = useState<"earlier" | "name" | undefined>();
  useEscapeLayer(menu !== undefined, () => setMenu(undefined));
  const flipName = () => {
    setMenu(undefined);
    const before = playfulName();
    setPlayfulName(!before);
    api.prefsSetPlayfulStatsName({ on: !before }).catch((e: unknown) => {
      setPlayfulName(before);
      fail(e);
    });
  };
  const { segments, earlier } = periodSegments(st.stats?.years ?? [], st.year, new Date().getFullYear());
  const colophon = st.stats ? colophonParts(st.stats, st.year, tr).join(" · ") : "";

  return (
    <div class="stats-page" data-testid="stats-page">
      <header class="stats-header">
        <div class="stats-heading">
          <h1
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu("name");
            }}
          >
            {title}
          </h1>
          {menu === "name" && (
            <div class="popover" role="menu" onMouseLeave={() => setMenu(undefined)}>
              <button role="menuitem" onClick={flipName}>
                {tv("stats.switchTo", { name: t(playfulName() ? "stats.titlePlain" : "stats.titlePlayful") })}
              </button>
            </div>
          )}
          <p class="stats-colophon" title={colophon}>
            {colophon}
          </p>
        </div>
        <div class="stats-period">
          <div class="segmented stats-segments" role="radiogroup" aria-label={t("stats.period.label")}>
            {[...segments.map((y) => ({ y, label: String(y) })), { y: undefined, label: t("stats.period.all") }].map(({ y, label }) => (
              <button key={label} role="radio" aria-checked={st.year === y} class={st.year === y ? "active" : ""} onClick={() => s.pick(y)}>
                {label}
              </button>
            ))}
          </div>
          {earlier.length > 0 && (
            <div class="import-menu">
              <button class="pill" aria-haspopup="menu" aria-expanded={menu === "earlier"} onClick={() => setMenu(menu === "earlier" ? undefined : "earlier")}>
                {t("stats.period.earlier")}
                <Icon name="chevron" />
              </button>
              {menu === "earlier" && (
                <div class="popover" role="menu" onMouseLeave={() => setMenu(undefined)}>
                  {earlier.map((y) => (
                    <button
                      key={y}
                      role="menuitemradio"
                      aria-checked={st.year === y}
                      onClick={() => {
                        setMenu(undefined);
                        s.pick(y);
                      }}
                    >
                      {String(y)}
                    </button>
                  ))}
                </div>
              )}
            </div>
          )}
          {showsUnwrapped(st.stats, st.year) && (
            <button class="pill suggested" onClick={() => s.setUnwrapped(true)}>
              <Icon name="star" />
              <span>{tv("stats.unwrappedButton", { year: String(st.year) })}</span>
            </button>
          )}
        </div>
      </header>
      <div class="stats-body" aria-busy={st.loading}>
        {!st.stats && st.error && (
          <div class="stats-error" role="alert">
            {st.error}
          </div>
        )}
        {st.stats && <Bands stats={st.stats} year={st.year} openBook={props.openBook} filter={props.filter} />}
      </div>
      <footer class="statusbar" aria-live="polite">
        <span data-testid="stats-status">{statusText(title, st.stats, st.year, tr)}</span>
      </footer>
      {st.unwrappedOpen && st.stats && st.year !== undefined && <UnwrappedCard stats={st.stats} year={st.year} close={() => s.setUnwrapped(false)} />}
    </div>
  );
}

function Bands(props: { stats: ReadingStats; year: number | undefined; openBook: (id: number) => void; filter: (f: BookFilter) => void }): JSX.Element {
  const { stats, year } = props;
  return (
    <>
      {stats.onDesk.length > 0 && <Desk books={stats.onDesk} openBook={props.openBook} />}
      <Shelves stats={stats} year={year} openBook={props.openBook} />
      {year !== undefined && stats.calendar.length > 0 && <Calendar stats={stats} year={year} />}
      {year !== undefined && stats.finished.length > 0 && <Timeline books={stats.finished} year={year} openBook={props.openBook} />}
      <Portrait stats={stats} openBook={props.openBook} filter={props.filter} />
    </>
  );
}

function ShowMore(props: { total: number; open: boolean; toggle: () => void }): JSX.Element {
  return (
    <button class="pill flat" onClick={props.toggle}>
      {props.open ? t("stats.showFewer") : tv("stats.showAll", { count: props.total })}
    </button>
  );
}

function relativeTime(text: string | undefined): string {
  if (!text) return "";
  const then = new Date(text).getTime();
  if (isNaN(then)) return "";
  const minutes = Math.round((then - Date.now()) / 60000);
  const rtf = new Intl.RelativeTimeFormat(translations.language, { numeric: "auto" });
  if (Math.abs(minutes) < 60) return rtf.format(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (Math.abs(hours) < 24) return rtf.format(hours, "hour");
  const days = Math.round(hours / 24);
  if (Math.abs(days) < 30) return rtf.format(days, "day");
  return formatDate(translations.language, text);
}

function originText(b: { origin: string; originName?: string }): string {
  if (b.origin === "here") return t("stats.desk.desktop");
  if (b.originName) return b.originName;
  return t(b.origin === "device" ? "stats.desk.device" : "stats.desk.service");
}

function Desk(props: { books: StatsDeskBook[]; openBook: (id: number) => void }): JSX.Element {
  const [all, setAll] = useState(false);
  const shown = all ? props.books : props.books.slice(0, 4);
  return (
    <section class="stats-band desk">
      <h2>{t("stats.desk.heading")}</h2>
      <ul class="desk-books">
        {shown.map((b) => (
          <li key={b.id} class="desk-book">
            <button class="desk-cover cover-box" aria-label={b.title} onClick={() => props.openBook(b.id)}>
              <CoverArt row={b} size="thumb" />
            </button>
            <div class="desk-text">
              <button class="link" onClick={() => props.openBook(b.id)}>
                {b.title}
              </button>
              <span class="dim">{b.authors.join(", ")}</span>
              <div class="desk-progress" role="progressbar" aria-valuenow={percentOf(b.progress)} aria-valuemin={0} aria-valuemax={100}>
                <span style={{ width: `${percentOf(b.progress)}%` }} />
              </div>
              <span class="dim">
                {tv("stats.desk.percent", { value: percentOf(b.progress) })} · {originText(b)} {relativeTime(b.lastReadAt)}
                {b.pages > 0 ? ` · ${tv("stats.pages", { count: b.pages })}` : ""}
              </span>
            </div>
          </li>
        ))}
      </ul>
      {props.books.length > 4 && <ShowMore total={props.books.length} open={all} toggle={() => setAll(!all)} />}
    </section>
  );
}

function monthLabel(year: number | undefined, month: number | undefined): string {
  return month ? `${monthNames(true)[month - 1]} ${year}` : String(year);
}

function bookTooltip(b: StatsFinishedBook): string {
  const parts = [formatDate(translations.language, b.finishedAt)];
  if (b.pages > 0) parts.push(tv("stats.pages", { count: b.pages }));
  if (b.daysRead) parts.push(tv("stats.days", { count: b.daysRead }));
  return [b.title, b.authors.join(", "), parts.filter(Boolean).join(" · ")].filter(Boolean).join("\n");
}

// Covers with a tooltip: shown 120 ms after the pointer arrives, at once on
// focus, and at once on a neighbour within 280 ms of the last one closing.
function ShelfCover(props: { book: StatsFinishedBook; openBook: (id: number) => void; warm: { until: number } }): JSX.Element {
  const [tip, setTip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const show = (now: boolean) => {
    clearTimeout(timer.current);
    if (now || Date.now() < props.warm.until) setTip(true);
    else timer.current = setTimeout(() => setTip(true), 120);
  };
  const hide = () => {
    clearTimeout(timer.current);
    if (tip) props.warm.until = Date.now() + 280;
    setTip(false);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <li class="shelf-book">
      <button
        class="cover-box"
        aria-label={props.book.title}
        onMouseEnter={() => show(false)}
        onMouseLeave={hide}
        onFocus={() => show(true)}
        onBlur={hide}
        onClick={() => props.openBook(props.book.id)}
      >
        <CoverArt row={props.book} size="thumb" />
      </button>
      {tip && (
        <div class="stats-tip" role="tooltip">
          {bookTooltip(props.book)}
        </div>
      )}
    </li>
  );
}

function Shelves(props: { stats: ReadingStats; year: number | undefined; openBook: (id: number) => void }): JSX.Element {
  const { stats, year } = props;
  const warm = useRef({ until: 0 }).current;
  const shelves = useMemo(() => shelvesOf(stats.finished, year === undefined), [stats, year]);
  if (stats.finished.length === 0) {
    if (stats.dayOneSpines.length === 0) return <p class="stats-note">{t("stats.shelves.emptyNote")}</p>;
    const sizes = spineSizes(stats.dayOneSpines.map((s) => s.pages));
    return (
      <section class="stats-band">
        <h2>{t("stats.shelves.byLength")}</h2>
        <p class="dim">{t("stats.shelves.byLengthHint")}</p>
        <ul class="spines">
          {stats.dayOneSpines.map((b, i) => (
            <li key={b.id} title={b.title} class="spine" style={{ height: `${sizes[i].height}px`, width: `${sizes[i].width}px`, background: CLOTHS[clothOf(b.title)] }}>
              {b.pages > 0 && <span>{num(b.pages)}</span>}
            </li>
          ))}
        </ul>
        <p class="stats-note">{t("stats.shelves.byLengthNote")}</p>
      </section>
    );
  }
  const short = monthNames(false);
  return (
    <section class="stats-band">
      <h2>{t(year === undefined ? "stats.shelves.yearly" : "stats.shelves.monthly")}</h2>
      <p class="dim">{t("stats.shelves.hint")}</p>
      {shelves.map((sh) =>
        sh.kind === "quiet" ? (
          <p key={`q${sh.months.join()}`} class="quiet">
            {sh.months.length === 1
              ? tv("stats.shelves.quietMonth", { month: short[sh.months[0] - 1] })
              : tv("stats.shelves.quietStretch", { from: short[sh.months[0] - 1], to: short[sh.months[sh.months.length - 1] - 1] })}
          </p>
        ) : (
          <div key={sh.key} class="shelf">
            <div class="shelf-label">
              <strong>{sh.key === "undated" ? t("stats.period.undated") : monthLabel(sh.year, sh.month)}</strong>
              <span class="dim">{tv("stats.shelves.count", { count: sh.books.length })}</span>
            </div>
            <ul class="shelf-books">
              {sh.books.map((b) => (
                <ShelfCover key={b.id} book={b} openBook={props.openBook} warm={warm} />
              ))}
            </ul>
          </div>
        ),
      )}
    </section>
  );
}

function Calendar(props: { stats: ReadingStats; year: number }): JSX.Element {
  const { weeks, monthStarts } = useMemo(() => calendarWeeks(props.year, props.stats.calendar), [props.stats, props.year]);
  const short = monthNames(false);
  const days = weekdayNames(false);
  return (
    <section class="stats-band">
      <h2>{t("stats.calendar.heading")}</h2>
      <div class="calendar" style={{ "--weeks": String(weeks.length) }}>
        <div class="calendar-months" aria-hidden="true">
          {monthStarts.map((m) => (
            <span key={m.month} style={{ gridColumn: String(m.week + 1) }}>
              {short[m.month - 1]}
            </span>
          ))}
        </div>
        <div class="calendar-days" aria-hidden="true">
          {days.map((d, i) => (
            <span key={i}>{i % 2 === 0 && i < 5 ? d : ""}</span>
          ))}
        </div>
        <div class="calendar-grid">
          {weeks.flatMap((w, wi) =>
            w.map((c, di) =>
              c.day ? (
                <span
                  key={c.day}
                  class={`day level-${c.level}${c.entry?.finishedCount ? " finished" : ""}`}
                  title={dayTooltip(formatDate(translations.language, c.day + "T12:00:00"), c.entry, tr)}
                />
              ) : (
                <span key={`f${wi}-${di}`} class="day filler" />
              ),
            ),
          )}
        </div>
      </div>
      <div class="calendar-legend dim">
        {t("stats.calendar.quiet")}
        {[0, 1, 2, 3, 4].map((l) => (
          <span key={l} class={`day level-${l}`} />
        ))}
        {t("stats.calendar.deep")}
        <span class="day level-2 finished" />
        {t("stats.calendar.finishedMark")}
      </div>
    </section>
  );
}

function Timeline(props: { books: StatsFinishedBook[]; year: number; openBook: (id: number) => void }): JSX.Element {
  const [all, setAll] = useState(false);
  const dated = props.books
    .filter((b) => dateParts(b.finishedAt))
    .sort((a, b) => new Date(a.finishedAt as string).getTime() - new Date(b.finishedAt as string).getTime());
  const shown = all ? dated : dated.slice(0, 8);
  return (
    <section class="stats-band">
      <h2>{t("stats.timeline.heading")}</h2>
      <p class="dim">{t("stats.timeline.hint")}</p>
      <ul class="timeline">
        {shown.map((b) => {
          const r = ribbonOf(props.year, b);
          return (
            <li key={`${b.id}-${b.finishedAt}`}>
              <button class="timeline-row" onClick={() => props.openBook(b.id)}>
                <span class="timeline-title">{b.title}</span>
                <span class="timeline-axis">
                  {r && "pin" in r ? (
                    <span class="pin" style={{ left: `${r.pin * 100}%`, background: CLOTHS[clothOf(b.title)] }} />
                  ) : r ? (
                    <span class="ribbon" style={{ left: `${r.from * 100}%`, width: `${r.width * 100}%`, background: CLOTHS[clothOf(b.title)] }} />
                  ) : null}
                </span>
                <span class="dim timeline-days">{b.daysRead ? tv("stats.days", { count: b.daysRead }) : formatDate(translations.language, b.finishedAt)}</span>
              </button>
            </li>
          );
        })}
      </ul>
      {dated.length > 8 && <ShowMore total={dated.length} open={all} toggle={() => setAll(!all)} />}
    </section>
  );
}

type Tab = "byTag" | "byFormat" | "byDevice" | "byStatus" | "byLanguage";
const TABS: Array<[Tab, string]> = [
  ["byTag", "tags"],
  ["byFormat", "formats"],
  ["byDevice", "devices"],
  ["byStatus", "status"],
  ["byLanguage", "languages"],
];

function facetLabel(tab: Tab, f: StatsFacet): string {
  switch (tab) {
    case "byDevice":
      return f.key === "here" ? t("stats.desk.desktop") : f.label;
    case "byStatus":
      return t(`stats.portrait.statuses.${f.key}`);
    case "byFormat":
      return f.label.toUpperCase();
    case "byLanguage":
      return f.key ? languageName(translations.language, f.key) : t("stats.portrait.notStated");
    default:
      return f.label;
  }
}

function facetFilter(tab: Tab, f: StatsFacet): BookFilter | undefined {
  switch (tab) {
    case "byTag":
      return f.id !== undefined ? { kind: "tag", value: f.id } : undefined;
    case "byFormat":
      return { kind: "format", value: f.key };
    case "byStatus":
      return { kind: "status", value: f.key } as BookFilter;
    case "byLanguage":
      return { kind: "language", value: f.key };
    default:
      return undefined;
  }
}

function Portrait(props: { stats: ReadingStats; openBook: (id: number) => void; filter: (f: BookFilter) => void }): JSX.Element {
  const p = props.stats.portrait;
  const present = TABS.filter(([k]) => p[k].length > 0);
  const tabs = present.length ? present : TABS.slice(0, 1);
  const [chosen, setChosen] = useState<Tab>("byTag");
  const tab = tabs.some(([k]) => k === chosen) ? chosen : tabs[0][0];
  const facets = p[tab];
  const total = facets.reduce((n, f) => n + f.count, 0);
  return (
    <section class="stats-band portrait">
      <h2>{t("stats.portrait.heading")}</h2>
      {tabs.length > 1 && (
        <div class="segmented stats-tabs" role="tablist">
          {tabs.map(([k, name]) => (
            <button key={k} role="tab" aria-selected={tab === k} class={tab === k ? "active" : ""} onClick={() => setChosen(k)}>
              {t(`stats.portrait.tabs.${name}`)}
            </button>
          ))}
        </div>
      )}
      {total === 0 ? (
        <p class="stats-note">{t("stats.portrait.empty")}</p>
      ) : (
        <>
          <div class="portrait-strip">
            {facets.map((f, i) => {
              const filter = facetFilter(tab, f);
              const style = { width: `${(f.count / total) * 100}%`, background: CLOTHS[i % CLOTHS.length] };
              return filter ? (
                <button key={f.key} style={style} title={`${facetLabel(tab, f)} · ${num(f.count)}`} aria-label={facetLabel(tab, f)} onClick={() => props.filter(filter)} />
              ) : (
                <span key={f.key} style={style} title={`${facetLabel(tab, f)} · ${num(f.count)}`} />
              );
            })}
          </div>
          <ul class="portrait-legend">
            {facets.map((f, i) => {
              const filter = facetFilter(tab, f);
              const content = (
                <>
                  <span class="swatch" style={{ background: CLOTHS[i % CLOTHS.length] }} />
                  {facetLabel(tab, f)} <span class="dim">{num(f.count)}</span>
                </>
              );
              return <li key={f.key}>{filter ? <button class="link" onClick={() => props.filter(filter)}>{content}</button> : content}</li>;
            })}
          </ul>
          <p class="dim">{t(tab === "byDevice" ? "stats.portrait.deviceHint" : "stats.portrait.hint")}</p>
        </>
      )}
      <Highlights stats={props.stats} openBook={props.openBook} />
    </section>
  );
}

function Highlights(props: { stats: ReadingStats; openBook: (id: number) => void }): JSX.Element | null {
  const h = props.stats.highlights;
  const [color, setColor] = useState<HighlightColor>("amber");
  if (h.total === 0 || h.samples.length === 0) return null;
  const sample = h.samples.find((x) => x.color === color) ?? h.samples[0];
  const countOf = (c: HighlightColor) => h.byColor.find((x) => x.color === c)?.count ?? 0;
  return (
    <div class="stats-highlights">
      <blockquote style={{ borderColor: HIGHLIGHT_HEX[sample.color] }}>
        <p>{tv("stats.highlights.quote", { text: sample.text })}</p>
        <footer>
          <button class="link" onClick={() => props.openBook(sample.bookId)}>
            {sample.bookTitle}
          </button>
          {sample.authors.length > 0 && <span class="dim"> · {sample.authors.join(", ")}</span>}
          <span class="dim"> · {t(`stats.highlights.sources.${sample.source}`)}</span>
        </footer>
      </blockquote>
      <p class="dim">{tv("stats.highlights.count", { count: h.total })}</p>
      <div class="highlight-colors">
        {HIGHLIGHT_COLORS.map((c) => {
          const label = tv("stats.highlights.colorButton", { color: t(`stats.highlights.colors.${c}`), count: countOf(c) });
          return (
            <button
              key={c}
              class={c === sample.color ? "active" : ""}
              aria-pressed={c === sample.color}
              aria-label={label}
              title={label}
              disabled={!h.samples.some((x) => x.color === c)}
              onClick={() => setColor(c)}
            >
              <span class="swatch" style={{ background: HIGHLIGHT_HEX[c] }} />
              {num(countOf(c))}
            </button>
          );
        })}
      </div>
    </div>
  );
}
