// Sample reading statistics for the demo back end: plausible figures made up
// from a seed per year and space, in the shape `books_reading_stats` answers.
// The "stats" page parameter picks "empty" (nothing at all) or "new" (a just
// created library with a few unread books).
import type { HighlightColor, ReadingStats, StatsFinishedBook } from "../library/stats_model";

const TITLES = [
  "The Lamplighter's Almanac", "Harbour of Small Bells", "A Map of Unmeant Places", "The Salt Orchard", "Winter Quay",
  "Letters from the Observatory", "The Glass Ferry", "Nine Rivers North", "Quiet Machines", "The Cartographer's Daughter",
  "An Index of Clouds", "Midsummer Ledger", "The Ropewalk", "Tides of the Old Town", "Paper Lanterns", "The Long Attic",
];
const AUTHORS = ["Ada Merrow", "Tomas Venn", "Ilse Korhonen", "Marguerite Aubel", "Kenji Arata", "Lena Sorrell"];

function random(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

const pad = (n: number) => String(n).padStart(2, "0");
const isoDay = (y: number, m: number, d: number) => `${y}-${pad(m)}-${pad(d)}`;

function emptyStats(totalBooks: number, spines: ReadingStats["dayOneSpines"]): ReadingStats {
  return {
    years: [],
    summary: { totalBooks, finishedCount: 0, readingCount: 0, pagesRead: 0, shelfPages: spines.reduce((n, s) => n + s.pages, 0), readingDays: 0, highlightsCount: 0, syncCount: 0, sentBooks: 0, listenSeconds: 0 },
    onDesk: [],
    finished: [],
    calendar: [],
    portrait: {
      byTag: [], byFormat: totalBooks ? [{ key: "epub", label: "epub", count: totalBooks }] : [], byDevice: [],
      byStatus: totalBooks ? [{ key: "unread", label: "unread", count: totalBooks }] : [], byLanguage: [],
    },
    highlights: { total: 0, byColor: (["amber", "sage", "slate", "rose"] as const).map((color) => ({ color, count: 0 })), samples: [] },
    unwrapped: { syncCount: 0, sentBooks: 0, syncDevices: [], listenSeconds: 0 },
    dayOneSpines: spines,
  };
}

function yearBooks(year: number, kind: string, rnd: () => number, upTo: number): StatsFinishedBook[] {
  const count = kind === "comic" ? 5 : 14;
  const out: StatsFinishedBook[] = [];
  for (let i = 0; i < count; i++) {
    const month = 1 + Math.floor(rnd() * upTo);
    if (month === 4 || month === 7) continue; // quiet months
    const day = 1 + Math.floor(rnd() * 27);
    const days = 2 + Math.floor(rnd() * 20);
    const finished = new Date(year, month - 1, day, 21, 0);
    const started = new Date(finished.getTime() - (days - 1) * 86400000);
    const title = TITLES[(i + year) % TITLES.length];
    out.push({
      id: 1 + ((i * 37 + year) % 5000), title, authors: [AUTHORS[(i + year) % AUTHORS.length]], coverCrop: true,
      startedAt: started.toISOString(), finishedAt: finished.toISOString(), pages: kind === "comic" ? 24 + Math.floor(rnd() * 30) : 140 + Math.floor(rnd() * 600),
      published: String(1890 + Math.floor(rnd() * 130)), daysRead: days, origin: i % 3 ? "here" : "device", originName: i % 3 ? undefined : "Kobo Libra",
    });
  }
  out.push({ id: 4999, title: "An Undated Notebook", authors: [], coverCrop: true, pages: 88, origin: "here" });
  return out.sort((a, b) => (b.finishedAt ?? "").localeCompare(a.finishedAt ?? "") || (a.finishedAt ? -1 : 1));
}

export function demoReadingStats(year: number | undefined, kind: string, totalBooks: number, sample: string | null, today = new Date()): ReadingStats {
  const spines = [320, 0, 680, 210, 455, 1020, 150, 388].map((pages, i) => ({
    id: 9000 + i, title: TITLES[i], authors: [AUTHORS[i % AUTHORS.length]], pages, format: pages ? "epub" : "", cover: undefined,
  }));
  if (sample === "empty") return emptyStats(0, []);
  if (sample === "new") return emptyStats(spines.length, spines);
  const thisYear = today.getFullYear();
  const years = [thisYear, thisYear - 1, thisYear - 2, thisYear - 3, thisYear - 5];
  const chosen = year === undefined ? years : years.includes(year) ? [year] : [];
  const finished = chosen.flatMap((y) => yearBooks(y, kind, random(y * 7 + (kind === "comic" ? 3 : 1)), y === thisYear ? today.getMonth() + 1 : 12));
  const undated = finished.filter((b) => !b.finishedAt);
  const dated = finished.filter((b) => b.finishedAt);
  const list = [...dated, ...undated.slice(0, 1)];
  const calendar: ReadingStats["calendar"] = [];
  if (year !== undefined && chosen.length) {
    const rnd = random(year * 13);
    const last = year === thisYear ? today : new Date(year, 11, 31);
    for (let d = new Date(year, 0, 1); d <= last; d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)) {
      const m = d.getMonth() + 1;
      if (m === 4 || m === 7 || rnd() < 0.45) continue;
      const day = isoDay(d.getFullYear(), m, d.getDate());
      const seconds = Math.floor(rnd() * 7200);
      calendar.push({ day, level: 1 + Math.min(3, Math.floor(seconds / 1800)), finishedCount: list.filter((b) => b.finishedAt && isoDay(new Date(b.finishedAt).getFullYear(), new Date(b.finishedAt).getMonth() + 1, new Date(b.finishedAt).getDate()) === day).length, seconds, events: 1 + Math.floor(rnd() * 4) });
    }
  }
  const pick = (b: StatsFinishedBook) => ({ id: b.id, title: b.title, authors: b.authors, coverCrop: true, pages: b.pages, daysRead: b.daysRead, publishedYear: b.published ? Number(b.published) : undefined, finishedAt: b.finishedAt });
  const byPages = [...dated].sort((a, b) => b.pages - a.pages);
  const byDays = [...dated].sort((a, b) => (a.daysRead ?? 0) - (b.daysRead ?? 0));
  const byYear = [...dated].sort((a, b) => Number(a.published) - Number(b.published));
  const colors: HighlightColor[] = ["amber", "sage", "slate", "rose"];
  const counts = chosen.length ? [12, 5, 0, 3] : [0, 0, 0, 0];
  const texts = ["The lamps were lit one by one along the quay, and the river took them in.", "Nobody keeps a map of the places they never meant to go.", "", "She counted the bells and came out one short."];
  const samples = colors
    .map((color, i) => ({ color, text: texts[i], bookId: dated[i]?.id ?? 1, bookTitle: dated[i]?.title ?? TITLES[0], authors: dated[i]?.authors ?? [], source: ["reader", "kobo", "reader", "kindle"][i], createdAt: `${year ?? thisYear}-03-1${i}T09:30:00.000Z` }))
    .filter((s, i) => counts[i] > 0 && s.text);
  const sync = kind === "comic" || !chosen.length ? 0 : 9 * chosen.length;
  const listen = chosen.length && kind === "book" ? 5400 * chosen.length : 0;
  const daysWithData = calendar.length;
  const stats: ReadingStats = {
    years,
    summary: {
      totalBooks, finishedCount: list.length, readingCount: 3, pagesRead: list.reduce((n, b) => n + b.pages, 0), shelfPages: totalBooks * 310,
      readingDays: daysWithData, highlightsCount: counts.reduce((a, b) => a + b, 0), syncCount: sync, sentBooks: sync ? 4 : 0, listenSeconds: listen,
      ...(listen ? { topNarrator: "Aria (British English)" } : {}),
      ...(sync ? { topDevice: "Kobo Libra" } : {}),
      ...(daysWithData ? { favoriteWeekday: 6 } : {}),
      ...(list.length ? { peakMonth: 3 } : {}),
    },
    onDesk: [0, 1, 2, 3, 4].map((i) => ({
      id: 100 + i, title: TITLES[(i + 5) % TITLES.length], authors: [AUTHORS[i % AUTHORS.length]], coverCrop: true, progress: [0.42, 0.08, 0.77, 0.3, 1][i],
      origin: i === 1 ? "device" : i === 3 ? "service" : "here", originName: i === 1 ? "Kindle Paperwhite" : undefined,
      lastReadAt: new Date(today.getTime() - (i + 1) * 3 * 3600000).toISOString(), pages: [352, 0, 214, 610, 120][i],
    })),
    finished: list,
    calendar,
    portrait: {
      byTag: ["Fiction", "Travel", "History", "Poetry", "Science", "Essays"].map((label, i) => ({ key: label, label, count: 40 - i * 6, id: i + 1 })),
      byFormat: [{ key: "epub", label: "epub", count: 120 }, { key: "pdf", label: "pdf", count: 31 }, { key: "fb2", label: "fb2", count: 9 }],
      byDevice: [{ key: "here", label: "here", count: 88 }, { key: "device:KOBO1", label: "Kobo Libra", count: 21 }],
      byStatus: [{ key: "finished", label: "finished", count: 64 }, { key: "reading", label: "reading", count: 3 }, { key: "set_aside", label: "set_aside", count: 5 }, { key: "unread", label: "unread", count: 88 }],
      byLanguage: [{ key: "en", label: "en", count: 110 }, { key: "de", label: "de", count: 30 }, { key: "", label: "", count: 20 }],
    },
    highlights: { total: counts.reduce((a, b) => a + b, 0), byColor: colors.map((color, i) => ({ color, count: counts[i] })), samples },
    unwrapped: {
      syncCount: sync, sentBooks: sync ? 4 : 0, syncDevices: sync ? ["Kobo Libra", "Kindle Paperwhite"] : [], listenSeconds: listen,
      ...(listen ? { topNarrator: "Aria (British English)" } : {}),
      ...(byPages[0] ? { thickest: pick(byPages[0]), fastest: pick(byDays[0]), oldestPublished: pick(byYear[0]), newestPublished: pick(byYear[byYear.length - 1]) } : {}),
      ...(dated.length ? { topAuthor: { id: 1, name: dated[0].authors[0], booksCount: 3, pages: 1210 } } : {}),
    },
    dayOneSpines: spines,
  };
  return stats;
}
