import { describe, expect, it } from "vitest";
import { demoReadingStats } from "../demo/stats";
import {
  calendarWeeks, cardContent, colophonParts, dayTooltip, fallbackYear, fitText, listenText, periodSegments, ReadingStats, ribbonOf,
  shelvesOf, showsUnwrapped, spineSizes, statusText, StatsFinishedBook, Tr, wrapText,
} from "./stats_model";
import { StatsStore } from "./stats_store";

// Keys with their values, so the tests read what each text would say.
const tr: Tr = (key, values) => (values ? `${key}(${Object.entries(values).map(([k, v]) => `${k}=${v}`).join(",")})` : key);
const number = (n: number, decimals = 0) => n.toFixed(decimals);
const names = { months: "Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec".split("|"), weekdays: "Mon|Tue|Wed|Thu|Fri|Sat|Sun".split("|") };
const empty = (): ReadingStats => demoReadingStats(2026, "book", 0, "empty");
const measure = (s: string) => s.length * 10;

function withSummary(patch: Partial<ReadingStats["summary"]>, year = 2026): ReadingStats {
  const s = empty();
  s.summary = { ...s.summary, ...patch };
  if (year) s.years = [year];
  return s;
}

describe("period selector", () => {
  const cases: Array<[string, number[], number | undefined, number[], number[]]> = [
    ["no years: the current year only", [], 2026, [2026], []],
    ["three newest years, the rest earlier", [2026, 2025, 2024, 2022, 2020], 2026, [2026, 2025, 2024], [2022, 2020]],
    ["an older selected year takes the third place", [2026, 2025, 2024, 2022, 2020], 2020, [2026, 2025, 2020], [2024, 2022]],
    ["duplicates count once", [2025, 2025, 2024], undefined, [2025, 2024], []],
  ];
  for (const [name, years, selected, segments, earlier] of cases) {
    it(name, () => expect(periodSegments(years, selected, 2026)).toEqual({ segments, earlier }));
  }
});

describe("colophon and status", () => {
  it("names the figures of a year, and highlights only for all time", () => {
    const s = withSummary({ finishedCount: 2, pagesRead: 500, readingDays: 9, syncCount: 0, highlightsCount: 4 });
    expect(colophonParts(s, 2026, tr)).toEqual(["2026", "stats.colophon.finished(count=2)", "stats.colophon.pages(count=500)", "stats.colophon.days(count=9)"]);
    expect(colophonParts(s, undefined, tr).at(-1)).toBe("stats.colophon.highlights(count=4)");
    expect(colophonParts(s, undefined, tr)[0]).toBe("stats.period.all");
  });
  it("describes the shelf when nothing was read, and the beginning when it is empty", () => {
    expect(colophonParts(withSummary({ totalBooks: 5, readingCount: 1, shelfPages: 900 }), 2026, tr)).toEqual([
      "stats.colophon.shelf(count=5)", "stats.colophon.reading(count=1)", "stats.colophon.shelfPages(count=900)",
    ]);
    expect(colophonParts(empty(), 2026, tr)).toEqual(["stats.colophon.empty"]);
  });
  it("builds the status line", () => {
    expect(statusText("T", undefined, 2026, tr)).toBe("T");
    expect(statusText("T", withSummary({ totalBooks: 3 }), 2026, tr)).toBe("T · stats.status.books(count=3)");
    expect(statusText("T", withSummary({ totalBooks: 3, finishedCount: 1 }), 2026, tr)).toBe("T · stats.status.books(count=3) · stats.status.finishedIn(count=1,year=2026)");
    expect(statusText("T", withSummary({ totalBooks: 3, finishedCount: 1 }), undefined, tr)).toBe("T · stats.status.books(count=3) · stats.status.finished(count=1)");
  });
  it("offers the card only for a year with something in it", () => {
    const listening = withSummary({ listenSeconds: 60 });
    expect(showsUnwrapped(listening, 2026)).toBe(true);
    expect(showsUnwrapped(listening, undefined)).toBe(false);
    expect(showsUnwrapped(empty(), 2026)).toBe(false);
  });
});

describe("switching to a year with something to show", () => {
  it("moves to the newest other year only when the answer is empty", () => {
    const s = empty();
    s.years = [2025, 2024];
    expect(fallbackYear(s, 2026)).toBe(2025);
    expect(fallbackYear(s, 2025)).toBe(2024);
    expect(fallbackYear(s, undefined)).toBeUndefined();
    expect(fallbackYear(withSummary({ syncCount: 1 }), 2026)).toBeUndefined();
  });

  it("switches by itself only before the first answer and drops stale answers", async () => {
    const asked: Array<number | undefined> = [];
    const answers = new Map<number | undefined, ReadingStats>();
    const lastYear = demoReadingStats(2025, "book", 10, null, new Date(2026, 0, 1));
    const thisYear = empty();
    thisYear.years = [2025];
    answers.set(2026, thisYear);
    answers.set(2025, lastYear);
    const store = new StatsStore(async (year) => {
      asked.push(year);
      return answers.get(year) ?? empty();
    }, () => new Date(2026, 0, 1));
    store.follow("lib", "book");
    await store.refresh();
    expect(asked).toEqual([2026, 2025]);
    expect(store.state.year).toBe(2025);
    store.pick(2026);
    await new Promise((r) => setTimeout(r, 0));
    await store.refresh();
    expect(store.state.year).toBe(2026);
    expect(asked.slice(2)).toEqual([2026, 2026]);
  });

  it("keeps the last answer on failure and starts over for another space", async () => {
    let fail = false;
    const store = new StatsStore(async () => {
      if (fail) throw { code: "conflict", message: "no library is open", detail: "library_not_open" };
      return withSummary({ finishedCount: 1 });
    });
    store.follow("lib", "book");
    await store.refresh();
    fail = true;
    await store.refresh();
    expect(store.state.stats?.summary.finishedCount).toBe(1);
    expect(store.state.error).toBe("no library is open");
    store.follow("lib", "comic");
    expect(store.state.stats).toBeUndefined();
    expect(store.kind).toBe("comic");
  });

  it("ignores an answer that arrives after a reset", async () => {
    let release: (s: ReadingStats) => void = () => {};
    const store = new StatsStore(() => new Promise((r) => (release = r)));
    store.follow("a", "book");
    const pending = store.refresh();
    store.follow("b", "book");
    release(withSummary({ finishedCount: 3 }));
    await pending;
    expect(store.state.stats).toBeUndefined();
    expect(store.state.initialized).toBe(false);
  });
});

describe("shelves, spines, calendar and ribbons", () => {
  const book = (id: number, finishedAt?: string, startedAt?: string): StatsFinishedBook => ({ id, title: `B${id}`, authors: [], coverCrop: true, pages: 100, origin: "here", finishedAt, startedAt });

  it("groups months newest first with quiet months between, undated last", () => {
    const shelves = shelvesOf([book(1, "2026-06-10T12:00:00"), book(2, "2026-05-02T12:00:00"), book(3, "2026-02-01T12:00:00"), book(4)], false);
    expect(shelves.map((s) => (s.kind === "quiet" ? `quiet:${s.months.join("-")}` : s.key))).toEqual([
      String(2026 * 12 + 5), String(2026 * 12 + 4), "quiet:4-3", String(2026 * 12 + 1), "undated",
    ]);
    const yearly = shelvesOf([book(1, "2024-06-10T12:00:00"), book(2, "2026-05-02T12:00:00")], true);
    expect(yearly.map((s) => (s.kind === "shelf" ? s.year : 0))).toEqual([2026, 2024]);
  });

  it("sizes spines by length with a floor and a ceiling", () => {
    expect(spineSizes([400, 0, 10, 2000])).toEqual([
      { height: 78, width: 28 }, { height: 76, width: 27 }, { height: 76, width: 27 }, { height: 120, width: 44 },
    ]);
  });

  it("lays out a year in Monday-first week columns", () => {
    const { weeks, monthStarts } = calendarWeeks(2026, [{ day: "2026-01-01", level: 3, finishedCount: 1, seconds: 10, events: 1 }]);
    expect(weeks[0].slice(0, 4).map((c) => c.day ?? "-")).toEqual(["-", "-", "-", "2026-01-01"]); // 1 January 2026 is a Thursday
    expect(weeks[0][3].level).toBe(3);
    expect(weeks.length).toBe(53);
    expect(weeks.flat().filter((c) => c.day).length).toBe(365);
    expect(monthStarts[0]).toEqual({ week: 0, month: 1 });
    expect(monthStarts[1]).toEqual({ week: 5, month: 2 }); // 1 February is a Sunday
  });

  it("writes day tooltips", () => {
    expect(dayTooltip("D", undefined, tr)).toBe("stats.calendar.nothing(date=D)");
    expect(dayTooltip("D", { day: "", level: 1, finishedCount: 0, seconds: 20, events: 0 }, tr)).toBe("D · stats.calendar.minutes(count=1)");
    expect(dayTooltip("D", { day: "", level: 1, finishedCount: 2, seconds: 7500, events: 3 }, tr)).toBe("D · stats.calendar.hoursMinutes(hours=2,minutes=5) · stats.calendar.finished(count=2)");
    expect(dayTooltip("D", { day: "", level: 1, finishedCount: 0, seconds: 0, events: 3 }, tr)).toBe("D · stats.calendar.sessions(count=3)");
  });

  it("draws ribbons from start to finish, pins otherwise", () => {
    expect(ribbonOf(2026, book(1, "2026-12-31T12:00:00", "2025-12-01T12:00:00"))).toEqual({ from: 0, width: 1 });
    expect(ribbonOf(2026, book(1, "2026-01-01T12:00:00"))).toEqual({ pin: 0 });
    expect(ribbonOf(2026, book(1, "2026-01-01T12:00:00", "2026-02-01T12:00:00"))).toEqual({ pin: 0 });
    const short = ribbonOf(2026, book(1, "2026-12-31T12:00:00", "2026-12-31T08:00:00")) as { from: number; width: number };
    expect(short.width).toBeCloseTo(0.018);
    expect(short.from + short.width).toBeCloseTo(1);
    expect(ribbonOf(2026, book(1, "not a date"))).toBeUndefined();
  });
});

describe("summary card", () => {
  it("gives listening in minutes below an hour and in hours from then on", () => {
    expect(listenText(59 * 60, "Aria", tr, number)).toBe("stats.card.voiceMinutes(minutes=59) · Aria");
    expect(listenText(90 * 60, undefined, tr, number)).toBe("stats.card.voiceHours(hours=1.5)");
    expect(listenText(10, undefined, tr, number)).toBe("stats.card.voiceMinutes(minutes=1)");
  });

  it("shows a listening-only year with no figures, no covers and one voice row", () => {
    const s = withSummary({ listenSeconds: 600 });
    s.unwrapped.listenSeconds = 600;
    const c = cardContent(s, tr, number, names);
    expect(c.figures).toEqual([]);
    expect(c.covers).toEqual([]);
    expect(c.rows.map((r) => r.label)).toEqual(["stats.card.rows.voice"]);
  });

  it("lists the rows in order, one span year and title for one book", () => {
    const s = demoReadingStats(2025, "book", 100, null, new Date(2026, 5, 1));
    const same = { ...s.unwrapped.thickest!, publishedYear: 1950 };
    s.unwrapped.oldestPublished = same;
    s.unwrapped.newestPublished = same;
    const c = cardContent(s, tr, number, names);
    expect(c.rows.map((r) => r.label.replace("stats.card.rows.", ""))).toEqual(["syncs", "thickest", "fastest", "topAuthor", "span", "voice", "rhythm"]);
    const span = c.rows[4];
    expect(span.value).toBe("1950");
    expect(span.second).toBe(same.title);
    expect(c.rows[0].second).toBe("Kobo Libra · Kindle Paperwhite");
    expect(c.rows[6].value).toBe("stats.card.rhythmBoth(weekday=Sun,month=Mar)");
    expect(c.figures.map((f) => f.label)).toEqual(["stats.card.figures.finished", "stats.card.figures.pages", "stats.card.figures.days"]);
    expect(c.covers.length).toBe(6);
    expect(c.quote?.text).toContain("stats.highlights.quote");
  });

  it("cuts and wraps text with an ellipsis", () => {
    expect(fitText("short", 100, measure)).toBe("short");
    expect(fitText("a long title here", 60, measure)).toBe("a lon…");
    expect(wrapText("one two three four", 90, 3, measure)).toEqual(["one two", "three", "four"]);
    expect(wrapText("one two, three four five", 90, 1, measure)).toEqual(["one two…"]);
  });
});
