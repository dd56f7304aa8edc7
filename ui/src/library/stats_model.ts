// The figures of the statistics page and the yearly summary card, worked out
// from the `books_reading_stats` answer without drawing anything: the period
// segments, the one-line colophon, the status text, shelves, calendar weeks,
// spine sizes, the card's figures and rows, and the text fitting of the card.
export type HighlightColor = "amber" | "sage" | "slate" | "rose";

export interface StatsSummary {
  totalBooks: number;
  finishedCount: number;
  readingCount: number;
  pagesRead: number;
  shelfPages: number;
  readingDays: number;
  highlightsCount: number;
  syncCount: number;
  sentBooks: number;
  listenSeconds: number;
  topNarrator?: string;
  topDevice?: string;
  favoriteWeekday?: number;
  peakMonth?: number;
}

export interface StatsDeskBook {
  id: number;
  title: string;
  authors: string[];
  cover?: string;
  coverCrop: boolean;
  progress: number;
  origin: string;
  originName?: string;
  lastReadAt?: string;
  pages: number;
}

export interface StatsFinishedBook {
  id: number;
  title: string;
  authors: string[];
  cover?: string;
  coverCrop: boolean;
  startedAt?: string;
  finishedAt?: string;
  pages: number;
  published?: string;
  daysRead?: number;
  origin: string;
  originName?: string;
}

export interface StatsCalendarDay {
  day: string;
  level: number;
  finishedCount: number;
  seconds: number;
  events: number;
}

export interface StatsFacet {
  key: string;
  label: string;
  count: number;
  id?: number;
}

export interface StatsPortrait {
  byTag: StatsFacet[];
  byFormat: StatsFacet[];
  byDevice: StatsFacet[];
  byStatus: StatsFacet[];
  byLanguage: StatsFacet[];
}

export interface StatsHighlightSample {
  color: HighlightColor;
  text: string;
  bookId: number;
  bookTitle: string;
  authors: string[];
  source: string;
  createdAt: string;
}

export interface StatsBookPick {
  id: number;
  title: string;
  authors: string[];
  cover?: string;
  coverCrop: boolean;
  pages: number;
  daysRead?: number;
  publishedYear?: number;
  finishedAt?: string;
}

export interface StatsUnwrapped {
  thickest?: StatsBookPick;
  fastest?: StatsBookPick;
  topAuthor?: { id?: number; name: string; booksCount: number; pages: number };
  oldestPublished?: StatsBookPick;
  newestPublished?: StatsBookPick;
  syncCount: number;
  sentBooks: number;
  syncDevices: string[];
  listenSeconds: number;
  topNarrator?: string;
}

export interface StatsSpine {
  id: number;
  title: string;
  authors: string[];
  pages: number;
  format: string;
  cover?: string;
}

export interface ReadingStats {
  years: number[];
  summary: StatsSummary;
  onDesk: StatsDeskBook[];
  finished: StatsFinishedBook[];
  calendar: StatsCalendarDay[];
  portrait: StatsPortrait;
  highlights: { total: number; byColor: Array<{ color: HighlightColor; count: number }>; samples: StatsHighlightSample[] };
  unwrapped: StatsUnwrapped;
  dayOneSpines: StatsSpine[];
}

export const HIGHLIGHT_COLORS: HighlightColor[] = ["amber", "sage", "slate", "rose"];
export const HIGHLIGHT_HEX: Record<HighlightColor, string> = { amber: "#c7952d", sage: "#5b7d54", slate: "#4d7091", rose: "#a5545e" };
export const CLOTHS = ["#7a2f28", "#2f4f6b", "#5b7d54", "#8a6a2f", "#4a3f6b", "#2f6b64", "#8b4a5e", "#5a5a4a"];

// One of the eight bookcloth colours, always the same for one title.
export function clothOf(title: string): number {
  let h = 0;
  for (let i = 0; i < title.length; i++) h = (h * 31 + title.charCodeAt(i)) >>> 0;
  return h % CLOTHS.length;
}

// Translation lookups the pure functions need; numbers come formatted.
export type Tr = (key: string, values?: Record<string, string | number>) => string;

// The year segments of the period selector and the years of the "Earlier
// years" menu.
export function periodSegments(years: number[], selected: number | undefined, currentYear: number): { segments: number[]; earlier: number[] } {
  const distinct = [...new Set(years)];
  let segments = distinct.slice(0, 3);
  if (segments.length === 0) segments = [currentYear];
  if (selected !== undefined && !segments.includes(selected)) {
    segments = [...segments.slice(0, 2), selected].sort((a, b) => b - a);
  }
  return { segments, earlier: distinct.filter((y) => !segments.includes(y)) };
}

// Whether the first answer should be swapped for the newest other year with
// something to show.
export function fallbackYear(stats: ReadingStats, requested: number | undefined): number | undefined {
  if (requested === undefined) return undefined;
  const s = stats.summary;
  if (stats.finished.length > 0 || stats.calendar.length > 0 || s.syncCount > 0) return undefined;
  return stats.years.find((y) => y !== requested);
}

export function hasActivity(s: StatsSummary): boolean {
  return s.finishedCount > 0 || s.readingDays > 0 || s.syncCount > 0;
}

export function colophonParts(stats: ReadingStats, year: number | undefined, tr: Tr): string[] {
  const s = stats.summary;
  if (hasActivity(s)) {
    const parts = [year === undefined ? tr("stats.period.all") : String(year)];
    if (s.finishedCount > 0) parts.push(tr("stats.colophon.finished", { count: s.finishedCount }));
    if (s.pagesRead > 0) parts.push(tr("stats.colophon.pages", { count: s.pagesRead }));
    if (s.readingDays > 0) parts.push(tr("stats.colophon.days", { count: s.readingDays }));
    if (s.syncCount > 0) parts.push(tr("stats.colophon.syncs", { count: s.syncCount }));
    if (year === undefined && s.highlightsCount > 0) parts.push(tr("stats.colophon.highlights", { count: s.highlightsCount }));
    return parts;
  }
  if (s.totalBooks > 0) {
    const parts = [tr("stats.colophon.shelf", { count: s.totalBooks })];
    if (s.readingCount > 0) parts.push(tr("stats.colophon.reading", { count: s.readingCount }));
    if (s.shelfPages > 0) parts.push(tr("stats.colophon.shelfPages", { count: s.shelfPages }));
    return parts;
  }
  return [tr("stats.colophon.empty")];
}

export function showsUnwrapped(stats: ReadingStats | undefined, year: number | undefined): boolean {
  if (!stats || year === undefined) return false;
  return hasActivity(stats.summary) || stats.summary.listenSeconds > 0;
}

export function statusText(title: string, stats: ReadingStats | undefined, year: number | undefined, tr: Tr): string {
  if (!stats) return title;
  const books = tr("stats.status.books", { count: stats.summary.totalBooks });
  const n = stats.summary.finishedCount;
  if (n === 0) return `${title} · ${books}`;
  const finished = year === undefined ? tr("stats.status.finished", { count: n }) : tr("stats.status.finishedIn", { count: n, year });
  return `${title} · ${books} · ${finished}`;
}

export const percentOf = (progress: number) => Math.round(Math.min(100, Math.max(0, progress * 100)));

// Spine sizes of the "books by length" shelf.
export function spineSizes(pages: number[]): Array<{ height: number; width: number }> {
  const top = Math.max(400, ...pages.map((p) => (p > 0 ? p : 200)));
  return pages.map((p) => {
    const r = Math.min(1, Math.max(0.15, (p > 0 ? p : 240) / top));
    return { height: Math.round(68 + 52 * r), width: Math.round(24 + 20 * r) };
  });
}

// Local calendar parts of an ISO text; undefined when it does not read as a date.
export function dateParts(text: string | undefined): { year: number; month: number; day: number } | undefined {
  if (!text) return undefined;
  const plain = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (plain) return { year: Number(plain[1]), month: Number(plain[2]), day: Number(plain[3]) };
  const d = new Date(text);
  if (isNaN(d.getTime())) return undefined;
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
}

export type Shelf<B> = { kind: "shelf"; key: string; year?: number; month?: number; books: B[] } | { kind: "quiet"; months: number[] };

// Finished books on shelves: per year for all time, per month for a year,
// newest first, the undated ones last; a year's shelves name the quiet months
// between them.
export function shelvesOf<B extends { finishedAt?: string }>(books: B[], byYear: boolean): Array<Shelf<B>> {
  const groups = new Map<number, B[]>();
  const undated: B[] = [];
  for (const b of books) {
    const d = dateParts(b.finishedAt);
    if (!d) {
      undated.push(b);
      continue;
    }
    const key = byYear ? d.year : d.year * 12 + (d.month - 1);
    groups.set(key, [...(groups.get(key) ?? []), b]);
  }
  const keys = [...groups.keys()].sort((a, b) => b - a);
  const out: Array<Shelf<B>> = [];
  keys.forEach((k, i) => {
    if (!byYear && i > 0 && keys[i - 1] - k > 1) {
      const months: number[] = [];
      for (let m = keys[i - 1] - 1; m > k; m--) months.push((m % 12) + 1);
      out.push({ kind: "quiet", months });
    }
    const books = groups.get(k) as B[];
    out.push(byYear ? { kind: "shelf", key: String(k), year: k, books } : { kind: "shelf", key: String(k), year: Math.floor(k / 12), month: (k % 12) + 1, books });
  });
  if (undated.length) out.push({ kind: "shelf", key: "undated", books: undated });
  return out;
}

export interface CalendarCell {
  day?: string;
  level: number;
  entry?: StatsCalendarDay;
}

// Week columns, Monday on top, from the week of 1 January to the week of 31
// December; days outside the year are blank fillers. Month labels stand over
// the first week holding day 1 to 7 of the month.
export function calendarWeeks(year: number, days: StatsCalendarDay[]): { weeks: CalendarCell[][]; monthStarts: Array<{ week: number; month: number }> } {
  const byDay = new Map(days.map((d) => [d.day, d]));
  const first = new Date(Date.UTC(year, 0, 1));
  const lead = (first.getUTCDay() + 6) % 7;
  const length = (Date.UTC(year + 1, 0, 1) - first.getTime()) / 86400000;
  const weeks: CalendarCell[][] = [];
  const monthStarts: Array<{ week: number; month: number }> = [];
  const total = Math.ceil((lead + length) / 7) * 7;
  for (let i = 0; i < total; i++) {
    const w = Math.floor(i / 7);
    if (!weeks[w]) weeks[w] = [];
    const n = i - lead;
    if (n < 0 || n >= length) {
      weeks[w].push({ level: 0 });
      continue;
    }
    const d = new Date(first.getTime() + n * 86400000);
    const day = d.toISOString().slice(0, 10);
    const entry = byDay.get(day);
    weeks[w].push({ day, level: entry ? Math.min(4, Math.max(0, entry.level)) : 0, entry });
    if (d.getUTCDate() === 1) monthStarts.push({ week: d.getUTCDay() === 1 || w === 0 ? w : w + 1, month: d.getUTCMonth() + 1 });
  }
  return { weeks, monthStarts };
}

// "12 min", "2 h", "2 h 5 min"; at least one minute.
export function durationText(seconds: number, tr: Tr): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return tr("stats.calendar.minutes", { count: minutes });
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? tr("stats.calendar.hoursMinutes", { hours: h, minutes: m }) : tr("stats.calendar.hours", { hours: h });
}

export function dayTooltip(dateText: string, entry: StatsCalendarDay | undefined, tr: Tr): string {
  if (!entry || (entry.seconds === 0 && entry.events === 0 && entry.finishedCount === 0)) return tr("stats.calendar.nothing", { date: dateText });
  const parts = [dateText];
  if (entry.seconds > 0) parts.push(durationText(entry.seconds, tr));
  else if (entry.events > 0) parts.push(tr("stats.calendar.sessions", { count: entry.events }));
  if (entry.finishedCount > 0) parts.push(tr("stats.calendar.finished", { count: entry.finishedCount }));
  return parts.join(" · ");
}

// Position of a date on the year axis, 0 to 1.
export function yearPosition(year: number, text: string | undefined): number | undefined {
  const d = dateParts(text);
  if (!d) return undefined;
  if (d.year < year) return 0;
  if (d.year > year) return 1;
  const dayOfYear = (Date.UTC(d.year, d.month - 1, d.day) - Date.UTC(year, 0, 1)) / 86400000;
  const length = (Date.UTC(year + 1, 0, 1) - Date.UTC(year, 0, 1)) / 86400000;
  return dayOfYear / (length - 1);
}

// A ribbon from start to finish, or a pin at the finish.
export function ribbonOf(year: number, b: StatsFinishedBook): { from: number; width: number } | { pin: number } | undefined {
  const end = yearPosition(year, b.finishedAt);
  if (end === undefined) return undefined;
  const start = yearPosition(year, b.startedAt);
  const startDate = b.startedAt ? new Date(b.startedAt).getTime() : NaN;
  if (start === undefined || !(startDate <= new Date(b.finishedAt as string).getTime())) return { pin: end };
  const width = Math.max(0.018, end - start);
  return { from: Math.min(start, 1 - width), width };
}

// What the summary card shows.
export interface CardRow {
  label: string;
  value: string;
  second?: string;
}

export interface CardContent {
  figures: Array<{ value: number; label: string }>;
  covers: StatsFinishedBook[];
  rows: CardRow[];
  quote?: { text: string; color: HighlightColor; byline: string };
}

// Listening time: hours with one decimal from one hour on, else minutes.
export function listenText(seconds: number, narrator: string | undefined, tr: Tr, number: (n: number, decimals?: number) => string): string {
  const hours = seconds / 3600;
  const time =
    hours >= 1 ? tr("stats.card.voiceHours", { hours: number(Math.round(hours * 10) / 10, 1) }) : tr("stats.card.voiceMinutes", { minutes: Math.max(1, Math.round(seconds / 60)) });
  return narrator ? `${time} · ${narrator}` : time;
}

export function cardContent(stats: ReadingStats, tr: Tr, number: (n: number, decimals?: number) => string, longNames: { months: string[]; weekdays: string[] }): CardContent {
  const s = stats.summary;
  const u = stats.unwrapped;
  const figures = [
    { value: s.finishedCount, label: tr("stats.card.figures.finished") },
    { value: s.pagesRead, label: tr("stats.card.figures.pages") },
    { value: s.readingDays, label: tr("stats.card.figures.days") },
  ].filter((f) => f.value > 0);
  const rows: CardRow[] = [];
  if (u.syncCount > 0 || u.sentBooks > 0) {
    const parts: string[] = [];
    if (u.syncCount > 0) parts.push(tr("stats.card.syncs", { count: u.syncCount }));
    if (u.sentBooks > 0) parts.push(tr("stats.card.sent", { count: u.sentBooks }));
    rows.push({ label: tr("stats.card.rows.syncs"), value: parts.join(" · "), second: u.syncDevices.length ? u.syncDevices.join(" · ") : undefined });
  }
  if (u.thickest && u.thickest.pages > 0) rows.push({ label: tr("stats.card.rows.thickest"), value: tr("stats.card.thickest", { title: u.thickest.title, pages: number(u.thickest.pages) }) });
  if (u.fastest && (u.fastest.daysRead ?? 0) > 0) rows.push({ label: tr("stats.card.rows.fastest"), value: tr("stats.card.fastest", { title: u.fastest.title, count: u.fastest.daysRead as number }) });
  if (u.topAuthor && u.topAuthor.booksCount > 0) rows.push({ label: tr("stats.card.rows.topAuthor"), value: tr("stats.card.topAuthor", { name: u.topAuthor.name, count: u.topAuthor.booksCount }) });
  const oldest = u.oldestPublished;
  const newest = u.newestPublished;
  if (oldest?.publishedYear !== undefined && newest?.publishedYear !== undefined) {
    const value = oldest.publishedYear === newest.publishedYear ? String(oldest.publishedYear) : tr("stats.card.span", { from: String(oldest.publishedYear), to: String(newest.publishedYear) });
    const second = oldest.id === newest.id ? oldest.title : `${oldest.title} — ${newest.title}`;
    rows.push({ label: tr("stats.card.rows.span"), value, second });
  }
  if (u.listenSeconds > 0) rows.push({ label: tr("stats.card.rows.voice"), value: listenText(u.listenSeconds, u.topNarrator, tr, number) });
  const weekday = s.favoriteWeekday !== undefined && s.favoriteWeekday >= 0 && s.favoriteWeekday <= 6 ? longNames.weekdays[s.favoriteWeekday] : undefined;
  const month = s.peakMonth !== undefined && s.peakMonth >= 1 && s.peakMonth <= 12 ? longNames.months[s.peakMonth - 1] : undefined;
  if (weekday || month) {
    const value = weekday && month ? tr("stats.card.rhythmBoth", { weekday, month }) : weekday ? tr("stats.card.rhythmWeekday", { weekday }) : tr("stats.card.rhythmMonth", { month: month as string });
    rows.push({ label: tr("stats.card.rows.rhythm"), value });
  }
  const sample = stats.highlights.samples[0];
  const quote = sample
    ? { text: tr("stats.highlights.quote", { text: sample.text }), color: sample.color, byline: [sample.bookTitle, sample.authors.join(", ")].filter(Boolean).join(" · ") }
    : undefined;
  return { figures, covers: stats.finished.slice(0, 6), rows, quote };
}

// Text fitting for the card: cut with "…" to a width, and wrap to lines.
export function fitText(text: string, width: number, measure: (s: string) => number): string {
  if (measure(text) <= width) return text;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(text.slice(0, mid).trimEnd() + "…") <= width) lo = mid;
    else hi = mid - 1;
  }
  return text.slice(0, lo).trimEnd() + "…";
}

export function wrapText(text: string, width: number, maxLines: number, measure: (s: string) => number): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let line = "";
  let i = 0;
  for (; i < words.length; i++) {
    const next = line ? `${line} ${words[i]}` : words[i];
    if (measure(next) <= width || !line) {
      line = next;
      continue;
    }
    lines.push(line);
    line = words[i];
    if (lines.length === maxLines) break;
  }
  if (lines.length < maxLines) {
    lines.push(line);
    i = words.length;
  }
  const out = lines.map((l) => fitText(l, width, measure));
  if (i < words.length) {
    // Ran out of lines: end the last one with "…" after its last word that fits.
    let last = lines[maxLines - 1].split(" ");
    const end = (ws: string[]) => ws.join(" ").replace(/[\s\p{P}]+$/u, "") + "…";
    while (last.length > 1 && measure(end(last)) > width) last = last.slice(0, -1);
    out[maxLines - 1] = measure(end(last)) <= width ? end(last) : fitText(last.join(" "), width, measure);
  }
  return out;
}

export function unwrappedFileName(year: number): string {
  return `tarno-books-unwrapped-${year}.png`;
}
