// Sample books for the demo back end: a generated library of any size, the
// same for every run (a seeded generator), with authors, series, tags,
// formats, languages, reading states and a few comics.
import type { BookDetails, BookKind, ReadingStatus } from "../shell/types";

export interface DemoBook {
  id: number;
  revision: number;
  title: string;
  titleKey: string;
  authors: number[];
  series?: { id: number; index: number };
  tags: number[];
  formats: string[];
  language: string;
  size: number;
  favourite: boolean;
  rating?: number;
  status: ReadingStatus;
  progress?: number;
  addedAt: string;
  lastReadAt?: string;
  trashedAt?: string;
  kind: BookKind;
  publisher?: string;
  published?: string;
  description?: string;
  subtitle?: string;
  cover?: string; // a picture of its own
  coverCrop?: boolean;
}

const FIRST = [
  "Anna", "Boris", "Clara", "David", "Elena", "Felix", "Greta", "Hugo", "Irina", "Jonas", "Karin", "Leo", "Maria",
  "Nikolai", "Olga", "Paul", "Rosa", "Simon", "Tatiana", "Ulrich", "Vera", "Walter", "Yuki", "Zoe", "Amara",
  "Bruno", "Chiara", "Dmitri", "Esther", "Farid", "Hana", "Ivo", "Jana", "Kenji", "Lena", "Mateo", "Nora",
  "Oskar", "Pia", "Rafael", "Sofia", "Theo", "Ines", "Marek", "Lucia", "Emil", "Aiko", "Min-jun", "Sara", "Tomas",
];
const LAST = [
  "Albrecht", "Bauer", "Castillo", "Dvořák", "Eriksen", "Fontaine", "Gallo", "Hartmann", "Ivanova", "Jensen",
  "Kowalski", "Lindqvist", "Moreau", "Novak", "Okafor", "Petrov", "Quintana", "Rossi", "Sato", "Tanaka",
  "Ueda", "Varga", "Weiss", "Yamamoto", "Zielinski", "Abe", "Brandt", "Costa", "Duarte", "Engel", "Ferrari",
  "Gruber", "Haas", "Ito", "Kim", "Lange", "Meyer", "Nakamura", "Orlov", "Park", "Richter", "Sokolov",
  "Thorsen", "Vogel", "Wagner", "Berg", "Conti", "Dubois", "Lefèvre", "Marino",
];
const ADJ = [
  "Silent", "Golden", "Hidden", "Last", "Winter", "Northern", "Forgotten", "Distant", "Burning", "Quiet",
  "Broken", "Secret", "Endless", "Crimson", "Wandering", "Paper", "Glass", "Iron", "Summer", "Midnight",
  "Little", "Lost", "Bright", "Hollow", "Salt", "Silver", "Wild", "Gentle", "Hundred", "Second",
];
const NOUN = [
  "River", "Garden", "House", "Letters", "Harbour", "Orchard", "Mountain", "Library", "Station", "Island",
  "Clockmaker", "Lighthouse", "Forest", "Cartographer", "Kingdom", "Winter", "Map", "Bridge", "Archive",
  "Voyage", "Sea", "Window", "Machine", "Theatre", "Road", "Village", "Storm", "Compass", "Engine", "Tower",
  "Astronomer", "Bakery", "Canal", "Diary", "Embassy", "Ferry", "Glacier", "Hotel", "Inventor", "Journey",
  "Kite", "Lantern", "Meadow", "Notebook", "Observatory", "Pilgrim", "Quarry", "Riddle", "Sailor", "Tailor",
  "Umbrella", "Vineyard", "Weaver", "Yard", "Zeppelin", "Orchestra", "Painter", "Mirror", "Staircase", "Harvest",
];
const PLACES = [
  "Prague", "Lisbon", "Kyoto", "Odessa", "Trieste", "Seoul", "Bergen", "Palermo", "Riga", "Quebec", "Vienna",
  "Tbilisi", "Porto", "Krakow", "Hanoi", "Valparaíso", "Tangier", "Reykjavik", "Naples", "Bruges",
];
const TAGS = [
  "Fantasy", "History", "Mystery", "Poetry", "Science", "Travel", "Biography", "Classics", "Science Fiction",
  "Philosophy", "Cooking", "Art", "Romance", "Thriller", "Essays", "Children", "Nature", "Music", "Politics",
  "Psychology", "Drama", "Humour", "Mathematics", "Architecture", "Adventure",
];
const PUBLISHERS = ["Harbour Press", "North Light", "Blue Door Books", "Lantern House", "Meridian", "Paper Crane"];
const LANGS = ["en", "en", "en", "en", "de", "fr", "ru", "es", "ja", "it"];

export const AUTHOR_NAMES: string[] = [];
for (const last of LAST) for (const first of FIRST) AUTHOR_NAMES.push(`${first} ${last}`);

export const SERIES_NAMES: string[] = [];
for (const a of ADJ) for (const n of NOUN.slice(0, 12)) SERIES_NAMES.push(`The ${a} ${n} Chronicles`);

export const TAG_NAMES = TAGS;

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = <T>(r: () => number, list: readonly T[]): T => list[Math.floor(r() * list.length)];

function titleOf(r: () => number): string {
  switch (Math.floor(r() * 5)) {
    case 0: return `The ${pick(r, ADJ)} ${pick(r, NOUN)}`;
    case 1: return `A ${pick(r, ADJ)} ${pick(r, NOUN)} in ${pick(r, PLACES)}`;
    case 2: return `The ${pick(r, NOUN)} of ${pick(r, PLACES)}`;
    case 3: return `${pick(r, ADJ)} ${pick(r, NOUN)}`;
    default: return `The ${pick(r, ADJ)} ${pick(r, NOUN)} and the ${pick(r, NOUN)}`;
  }
}

const ASCII = /^[\x00-\x7f]*$/;

export function sortKey(text: string): string {
  const lower = text.toLowerCase();
  const plain = ASCII.test(lower) ? lower : lower.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
  return plain.replace(/^(the|a|an) /, "");
}

export const AUTHOR_KEYS: string[] = AUTHOR_NAMES.map(sortKey);

const DAY = 86_400_000;
const START = Date.UTC(2019, 0, 1);

export function makeBook(id: number, kind: BookKind = "book", now = Date.UTC(2026, 11, 1)): DemoBook {
  const r = rng(id * 2654435761);
  const comic = kind === "comic";
  const title = titleOf(r);
  const authorCount = r() < 0.12 ? 2 : r() < 0.03 ? 0 : 1;
  const authors: number[] = [];
  for (let i = 0; i < authorCount; i++) authors.push(Math.floor(r() * r() * AUTHOR_NAMES.length));
  const inSeries = r() < 0.3;
  const statusRoll = r();
  const status: ReadingStatus = statusRoll < 0.6 ? "unread" : statusRoll < 0.75 ? "reading" : statusRoll < 0.95 ? "finished" : "set_aside";
  const added = START + Math.floor(r() * ((now - START) / DAY)) * DAY + Math.floor(r() * DAY);
  const formats = comic ? ["cbz"] : r() < 0.7 ? ["epub"] : r() < 0.5 ? ["epub", "pdf"] : r() < 0.5 ? ["fb2"] : ["pdf"];
  const tagCount = Math.floor(r() * 3);
  const tags = new Set<number>();
  for (let i = 0; i < tagCount; i++) tags.add(Math.floor(r() * TAGS.length));
  const book: DemoBook = {
    id,
    revision: 1,
    title,
    titleKey: sortKey(title),
    authors,
    tags: [...tags].sort((a, b) => a - b),
    formats,
    language: pick(r, LANGS),
    size: Math.floor(150_000 + r() * r() * 40_000_000),
    favourite: r() < 0.06,
    status,
    addedAt: new Date(added).toISOString(),
    kind: comic ? "comic" : "book",
  };
  if (inSeries) book.series = { id: Math.floor(r() * SERIES_NAMES.length), index: 1 + Math.floor(r() * 7) };
  if (r() < 0.35) book.rating = 2 * (1 + Math.floor(r() * 5));
  if (status === "reading") book.progress = Math.round(r() * 100) / 100;
  if (status === "finished") book.progress = 1;
  if (status !== "unread") book.lastReadAt = new Date(added + Math.floor(r() * 200) * DAY).toISOString();
  if (r() < 0.7) book.publisher = pick(r, PUBLISHERS);
  if (r() < 0.8) book.published = String(1920 + Math.floor(r() * 105));
  if (r() < 0.6) {
    book.description =
      `${title} follows a ${pick(r, ADJ).toLowerCase()} ${pick(r, NOUN).toLowerCase()} through ${pick(r, PLACES)}. ` +
      `A story about memory, maps and the people who keep them.`;
  }
  return book;
}

// `count` books and, after them, one comic for every fifty books.
export function makeLibrary(count: number): DemoBook[] {
  const comics = Math.floor(count / 50);
  const books: DemoBook[] = new Array(count + comics);
  for (let i = 0; i < count; i++) books[i] = makeBook(i + 1);
  for (let i = 0; i < comics; i++) books[count + i] = makeBook(count + i + 1, "comic");
  return books;
}

export function detailsOf(book: DemoBook): BookDetails {
  const d: BookDetails = {
    id: book.id,
    revision: book.revision,
    title: book.title,
    authors: book.authors.map((a) => ({ name: AUTHOR_NAMES[a], role: "author" as const })),
    series: book.series ? [{ name: SERIES_NAMES[book.series.id], index: book.series.index }] : [],
    tags: book.tags.map((t) => TAGS[t]),
    languages: [book.language],
    favourite: book.favourite,
    identifiers: book.id % 3 === 0 ? [{ kind: "isbn", value: `978${String(1_000_000_000 + book.id).slice(0, 10)}` }] : [],
    status: book.status,
    addedAt: book.addedAt,
    files: book.formats.map((format, i) => ({
      id: book.id * 10 + i,
      format,
      size: Math.round(book.size / (i + 1)),
      path: `${book.authors.length ? AUTHOR_NAMES[book.authors[0]] : "Unknown Author"}/${book.title}.${format}`,
      missing: false,
      readable: ["epub", "kepub", "pdf", "cbz", "fb2", "fbz", "fb2.zip"].includes(format),
      drm: false,
    })),
    customCover: book.cover !== undefined,
    coverCrop: book.cover !== undefined ? Boolean(book.coverCrop) : true,
    provenance: [{ field: "title", source: "file" }],
    also: [],
    annotationCount: book.id % 7 === 0 ? 3 : 0,
    kind: book.kind,
  };
  if (book.publisher) d.publisher = book.publisher;
  if (book.published) d.published = book.published;
  if (book.subtitle) d.subtitle = book.subtitle;
  if (book.cover) d.cover = book.cover;
  if (book.description) d.description = book.description;
  if (book.rating) d.rating = book.rating;
  if (book.progress !== undefined) d.progress = book.progress;
  if (book.lastReadAt) d.lastOpenedAt = book.lastReadAt;
  if (book.trashedAt) d.trashedAt = book.trashedAt;
  return d;
}
