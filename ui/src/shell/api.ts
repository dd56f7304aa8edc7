// The bridge object of a page: one camelCase method per back-end command
// (`booksWindow` for "books_window"), one subscription per event
// (`onLibraryStatus` for "library-status"), the raw call that sends a cover
// picture as bytes, and the memory of cover pictures that failed to load,
// forgotten whenever covers may have changed.
import { Bridge, createBridge, lazyTransport, ListenOptions, shellTransport, Transport, Unlisten } from "./bridge";
import { COMMAND_NAMES, CommandName, EVENT_NAMES, EventName } from "./names";
import type * as T from "./types";

// Commands whose arguments and answers the pages rely on; the others take
// and give plain JSON.
interface Typed {
  get_app_info: { args: undefined; result: T.AppInfo };
  window_caption: { args: undefined; result: T.CaptionState };
  prefs_get: { args: undefined; result: T.Prefs };
  settings_window_open: { args: undefined; result: null };
  library_status: { args: undefined; result: T.LibraryStatus };
  library_known: { args: undefined; result: string[] };
  library_open: {
    args: { path: string; mode: "normal" | "read_only"; setup: "none" | "create" | "make_library"; names?: T.LibraryNames; keepInOrder?: boolean };
    result: T.LibraryStatus;
  };
  library_open_default: { args: { names: T.LibraryNames }; result: T.LibraryStatus };
  library_choose_folder: { args: { names: T.LibraryNames }; result: T.LibraryStatus | null };
  library_adopt_start: { args: { path: string; keepInOrder: boolean; names: T.LibraryNames }; result: T.AdoptStatus };
  library_adopt_status: { args: undefined; result: T.AdoptStatus };
  library_adopt_cancel: { args: undefined; result: T.AdoptStatus };
  library_adopt_dismiss: { args: undefined; result: T.AdoptStatus };
  library_import: { args: { paths: string[] }; result: T.ImportStatus };
  library_import_dialog: { args: { folder: boolean }; result: T.ImportStatus | null };
  library_import_status: { args: undefined; result: T.ImportStatus };
  library_import_pause: { args: undefined; result: T.ImportStatus };
  library_import_resume: { args: undefined; result: T.ImportStatus };
  library_import_cancel: { args: undefined; result: T.ImportStatus };
  library_import_dismiss: { args: undefined; result: T.ImportStatus };
  books_window: { args: { query: T.BookQuery; offset: number; limit: number }; result: T.BookWindow };
  books_ids: { args: { query: T.BookQuery; offset: number; limit: number }; result: number[] };
  books_position: { args: { query: T.BookQuery; prefix: string }; result: number | null };
  books_totals: { args: { kind?: T.BookKind }; result: T.BookTotals };
  books_facets: { args: { kind?: T.BookKind }; result: T.FacetsReply };
  books_selection_count: { args: { selection: T.BookSelection }; result: number };
  books_details: { args: { id: number }; result: T.BookDetails };
  books_rows_of: { args: { ids: number[] }; result: T.BookRow[] };
  books_read: { args: { id: number; file?: number }; result: null };
  books_reveal: { args: { id: number; file?: number }; result: null };
  books_open_system: { args: { id: number; file: number }; result: null };
  books_trash: { args: { selection: T.BookSelection }; result: T.ChangeOutcome };
  books_restore: { args: { selection: T.BookSelection }; result: T.ChangeOutcome };
  books_undo: { args: { command?: number }; result: T.UndoOutcome };
  books_edit: { args: { selection: T.BookSelection; edit: T.BookEdit }; result: T.ChangeOutcome };
  books_cover_choose: { args: { id: number }; result: T.ChangeOutcome | null };
  books_cover_from_file: { args: { id: number; path: string }; result: T.ChangeOutcome };
  books_cover_reset: { args: { id: number }; result: T.ChangeOutcome };
  books_cover_fit: { args: { id: number; crop: boolean }; result: T.ChangeOutcome };
  books_trash_size: { args: { kind?: T.BookKind }; result: T.TrashSize };
  books_empty_trash: { args: { kind?: T.BookKind }; result: T.EmptyTrashSummary };
  files_remove_format: { args: { file: number }; result: T.ChangeOutcome };
  books_embed_plan: { args: { selection?: T.BookSelection; file?: number; libraryUid?: string }; result: T.EmbedPlan };
  books_embed_metadata: { args: { selection?: T.BookSelection; file?: number; libraryUid?: string }; result: T.EmbedStatus };
  books_embed_status: { args: undefined; result: T.EmbedStatus | null };
  books_embed_cancel: { args: undefined; result: null };
  books_embed_dismiss: { args: undefined; result: null };
  books_redo: { args: { command?: number }; result: T.UndoOutcome };
}

interface Payloads {
  "library-status": T.LibraryStatus;
  "library-invalidated": { generation: number };
  "library-import": T.ImportStatus;
  "books-changed": T.BooksChanged;
  "window-caption": T.CaptionState;
  "settings-changed": T.Prefs;
  "library-adopt": T.AdoptStatus;
  "embed-metadata": T.EmbedStatus | null;
}

type Camel<S extends string> = S extends `${infer H}_${infer R}` ? `${H}${Capitalize<Camel<R>>}` : S;
type Pascal<S extends string> = S extends `${infer H}-${infer R}` ? `${Capitalize<H>}${Pascal<R>}` : Capitalize<S>;

type ArgsOf<N extends string> = N extends keyof Typed ? Typed[N]["args"] : Record<string, unknown> | undefined;
type ResultOf<N extends string> = N extends keyof Typed ? Typed[N]["result"] : unknown;
type PayloadOf<E extends string> = E extends keyof Payloads ? Payloads[E] : unknown;

type Method<N extends string> = ArgsOf<N> extends undefined
  ? (args?: Record<string, unknown>) => Promise<ResultOf<N>>
  : (args: ArgsOf<N>) => Promise<ResultOf<N>>;

export type CommandMethods = { [N in Exclude<CommandName, "books_cover_set"> as Camel<N>]: Method<N> };
export type EventMethods = {
  [E in EventName as `on${Pascal<E>}`]: (handler: (payload: PayloadOf<E>) => void, options?: ListenOptions) => Promise<Unlisten>;
};

export interface CoverMemory {
  failed(key: string): boolean;
  markFailed(key: string): void;
  forget(): void;
}

export type Api = CommandMethods &
  EventMethods & {
    booksCoverSet(bookId: number, picture: Uint8Array): Promise<T.ChangeOutcome>;
    covers: CoverMemory;
  };

export function camelName(command: string): string {
  return command.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

export function listenerName(event: string): string {
  return "on" + event.replace(/(^|-)([a-z])/g, (_, __, c: string) => c.toUpperCase());
}

// Commands after which a cover picture may look different.
const COVER_CHANGING = new Set([
  "library_open",
  "library_open_default",
  "library_choose_folder",
  "library_backup_restore",
  "books_cover_set",
  "books_cover_from_file",
  "books_cover_choose",
  "books_cover_reset",
  "books_cover_fit",
  "books_undo",
  "books_redo",
]);

export function createApi(bridge: Bridge): Api {
  const failedCovers = new Set<string>();
  const covers: CoverMemory = {
    failed: (key) => failedCovers.has(key),
    markFailed: (key) => void failedCovers.add(key),
    forget: () => failedCovers.clear(),
  };
  const call = async (name: string, args?: Record<string, unknown>) => {
    try {
      return await bridge.invoke(name, args ?? {});
    } finally {
      if (COVER_CHANGING.has(name)) covers.forget();
    }
  };
  const api: Record<string, unknown> = { covers };
  for (const name of COMMAND_NAMES) api[camelName(name)] = (args?: Record<string, unknown>) => call(name, args);
  for (const event of EVENT_NAMES) {
    api[listenerName(event)] = (handler: (payload: unknown) => void, options?: ListenOptions) =>
      bridge.listen(event, handler, options);
  }
  api.booksCoverSet = async (bookId: number, picture: Uint8Array) => {
    try {
      return await bridge.invokeRaw("books_cover_set", picture, { "x-tb-book": String(bookId) });
    } finally {
      covers.forget();
    }
  };
  void bridge.listen("library-invalidated", () => covers.forget());
  return api as unknown as Api;
}

export function isDemo(): boolean {
  return shellTransport() === undefined;
}

function pageTransport(): Transport {
  return shellTransport() ?? lazyTransport(() => import("../demo/transport").then((m) => m.demoTransport()));
}

let shared: Api | undefined;

// The page's one bridge object.
export function api(): Api {
  shared ??= createApi(createBridge(pageTransport()));
  return shared;
}

// Tests replace the page's bridge object with one over their own transport.
export function setApiForTests(value: Api | undefined): void {
  shared = value;
}
