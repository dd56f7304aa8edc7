// The JSON shapes the library window exchanges with the back end: arguments
// and answers of the commands it calls and the payloads of the events it
// follows. Optional members are left out by the back end, never null.

export type BookKind = "book" | "comic";
export type BookSort = "custom" | "title" | "author" | "series" | "added" | "last_read" | "rating";
export type ReadingStatus = "unread" | "reading" | "finished" | "set_aside";
export type MissingPart = "cover" | "description" | "series" | "isbn" | "author" | "language";

export type BookFilter =
  | { kind: "author" | "series" | "tag" | "collection"; value: number }
  | { kind: "format" | "language" | "text"; value: string }
  | { kind: "status"; value: ReadingStatus }
  | { kind: "missing"; value: MissingPart }
  | { kind: "favourite" | "duplicates" }
  | { kind: "min_rating"; value: number }
  | { kind: "any"; value: BookFilter[] }
  | { kind: "not"; value: BookFilter };

export interface BookQuery {
  kind?: BookKind;
  trash: boolean;
  filters: BookFilter[];
  search?: string;
  sort: BookSort;
  reverse: boolean;
}

export interface BookSelection {
  query: BookQuery;
  include: number[];
  all: boolean;
  exclude: number[];
}

export interface BookRow {
  id: number;
  revision: number;
  title: string;
  authors: string[];
  series?: { id: number; name: string; index?: number };
  formats: string[];
  readable: boolean;
  size: number;
  favourite: boolean;
  rating?: number;
  status: ReadingStatus;
  progress?: number;
  addedAt: string;
  lastReadAt?: string;
  cover?: string;
  coverCrop: boolean;
  languages: string[];
  trashedAt?: string;
  kind?: BookKind;
  comicRtl?: boolean;
  comicPages?: number;
  relPath?: string;
}

export interface BookWindow {
  count: number;
  offset: number;
  rows: BookRow[];
}

export interface BookTotals {
  all: number;
  trash: number;
  unread: number;
  reading: number;
  finished: number;
  setAside: number;
  favourites: number;
  booksTotal: number;
  totalAcrossSpaces: number;
  comicsTotal: number;
}

export interface FacetEntry {
  id: number;
  name: string;
  sort: string;
  count: number;
}

export interface CollectionFacet extends FacetEntry {
  cloth: number | null;
  glyph: string | null;
  smart: boolean;
  query?: BookQuery;
}

export interface ValueCount {
  value: string;
  count: number;
}

export interface FacetsReply {
  totals: BookTotals;
  duplicates: number;
  authors: FacetEntry[];
  series: FacetEntry[];
  tags: FacetEntry[];
  collections: CollectionFacet[];
  formats: ValueCount[];
  languages: ValueCount[];
  missing: Record<MissingPart, number>;
}

export type ContributorRole = "author" | "translator" | "editor" | "illustrator";

export interface BookDetailsFile {
  id: number;
  format: string;
  size: number;
  path: string;
  missing: boolean;
  derivedFrom?: number;
  readable: boolean;
  drm: boolean;
}

export interface BookDetails {
  id: number;
  revision: number;
  title: string;
  subtitle?: string;
  authors: Array<{ name: string; role: ContributorRole }>;
  series: Array<{ name: string; index?: number }>;
  tags: string[];
  languages: string[];
  publisher?: string;
  published?: string;
  description?: string;
  favourite: boolean;
  rating?: number;
  identifiers: Array<{ kind: string; value: string }>;
  status: ReadingStatus;
  progress?: number;
  lastOpenedAt?: string;
  readAt?: string;
  finishedAt?: string;
  readOn?: string;
  addedAt: string;
  trashedAt?: string;
  files: BookDetailsFile[];
  cover?: string;
  customCover: boolean;
  coverCrop: boolean;
  provenance: Array<{ field: string; source: string; addon?: string; at?: string }>;
  original?: { title: string; language?: string };
  also: Array<{ author: string; names: Array<{ name: string; language?: string }> }>;
  annotationCount: number;
  kind: BookKind;
  comicRtl?: boolean;
  comicPages?: number;
}

export type LibraryPhase = "opening" | "open" | "locked" | "missing" | "needs_setup" | "failed";

export interface LibraryStatus {
  phase: LibraryPhase;
  path?: string;
  isDefault: boolean;
  canCreate: boolean;
  isCalibre?: boolean;
  hasFallbackNames: boolean;
  schemaVersion?: number;
  bookCount?: number;
  readOnly?: "requested" | "newer_version" | "damaged";
  lockHolder?: { computer: string; sameComputer: boolean };
  keepInOrder?: boolean;
  shareTextWithAssistants?: boolean;
  pendingRenames?: number;
  error?: string;
  uid?: string;
}

export interface LibraryNames {
  unknownAuthor: string;
  untitled: string;
}

export interface IpcErrorValue {
  code: string;
  message: string;
  detail?: string;
}

export type ImportPhase = "idle" | "running" | "paused" | "interrupted" | "cancelled" | "finished";

export interface ImportStatus {
  state: ImportPhase;
  total: number;
  done: number;
  imported: number;
  duplicates: number;
  skipped: number;
  failed: number;
  warnings: number;
  probableDuplicates: number;
  pickedUp: number;
  settling?: string;
  waiting: number;
  waitingDropped: number;
  waitingError?: IpcErrorValue;
  from?: { device: string; name: string };
}

export interface AdoptStatus {
  phase: "idle" | "running" | "done" | "cancelled" | "failed";
  step?: "scan" | "index" | "open";
  path?: string;
  keepInOrder?: boolean;
  filesDone: number;
  filesTotal: number;
  error?: IpcErrorValue;
}

export interface BooksChanged {
  seq: number;
  changes: Array<{ id: number; revision: number; kind: "added" | "updated" | "trashed" | "restored" | "removed" }>;
}

export interface ChangeOutcome {
  command?: number;
  count: number;
  cover?: string;
}

// The metadata edit of books_edit: every member optional; absent leaves the field.
export interface BookEdit {
  title?: string;
  subtitle?: string;
  description?: string;
  publisher?: string;
  published?: string;
  rating?: number | null;
  favourite?: boolean;
  authors?: Array<{ name: string; role: ContributorRole }>;
  series?: Array<{ name: string; index?: number | null }>;
  tags?: string[];
  tagsAdd?: string[];
  tagsRemove?: string[];
  languages?: string[];
  language?: string;
  identifiers?: Array<{ kind: string; value: string }>;
  renumberFrom?: number;
  status?: ReadingStatus;
}

export interface EmbedPlan {
  totalFiles: number;
  writableFiles: number;
  skippedDrm: number;
  skippedUnsupported: number;
  skippedMissing: number;
}

export interface EmbedStatus {
  phase: "running" | "done" | "cancelled";
  total: number;
  done: number;
  updatedFiles: number;
  updatedBooks: number;
  skippedDrm: number;
  skippedUnsupported: number;
  skippedMissing: number;
  skippedTooLarge: number;
  failed: number;
  endedAt?: string;
}

export interface TrashSize {
  books: number;
  bytes: number;
}

export interface EmptyTrashSummary {
  books: number;
  kept: number;
  files: number;
  bytes: number;
}

export type UndoOutcome =
  | { outcome: "undone"; action: string; count: number; redo?: number; undo?: number }
  | { outcome: "conflict" | "gone"; action: string; title: string }
  | { outcome: "nothing" };

export interface AppInfo {
  version: string;
  os: string;
  dataDirOverridden: boolean;
  features: Record<string, boolean>;
  bookFormats: string[];
}

export interface CaptionState {
  hover: string | null;
  pressed: string | null;
  maximized: boolean;
  active: boolean;
}

export interface Prefs {
  language: string;
  theme: "system" | "light" | "dark";
  uiScale: "compact" | "normal" | "large";
  uiFont: "instrument" | "inter" | "system";
}
