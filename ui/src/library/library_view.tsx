// The library: sidebar, header bar, the virtual book view and the details
// pane. Owns the query (space, sidebar choice, search, sort), the list of the
// query, the selection, and follows the library's change events.
import type { JSX } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import { safeStorage } from "../shell/prefs";
import type { BookFilter, BookKind, BookQuery, BookSort, FacetsReply, ImportStatus, LibraryStatus } from "../shell/types";
import { useApp, useEscapeLayer } from "./app";
import { BookArea } from "./book_area";
import { BookList } from "./book_list";
import { Details } from "./details";
import { DuplicateReview } from "./duplicates";
import { OrganizeDialog, OrganizeDialogs, OrganizeTarget } from "./organize_dialogs";
import { ImportPanel, useDropImport } from "./import_panel";
import { SelectionModel } from "./selection";
import { SidebarChoice, Sidebar } from "./sidebar";
import { TrashBar } from "./trash_bar";
import { EmbedPanel } from "./embed_panel";
import { StatsPage } from "./stats_page";

export type ViewMode = "grid" | "list";
const VIEW_KEY = "tarnobooks.library.view";

function storedView(): ViewMode {
  return safeStorage()?.getItem(VIEW_KEY) === "list" ? "list" : "grid";
}

export function queryOf(kind: BookKind, choice: SidebarChoice, search: string, sort: BookSort, reverse: boolean): BookQuery {
  const q: BookQuery = { trash: choice.trash ?? false, filters: choice.filters ?? [], sort, reverse };
  if (kind === "comic") q.kind = "comic";
  const s = search.trim();
  if (s) q.search = s;
  return q;
}

export function LibraryView(props: { status: LibraryStatus; importStatus: ImportStatus | undefined; openSheet: () => void }): JSX.Element {
  const { api, fail, undo, redo } = useApp();
  const [kind, setKind] = useState<BookKind>("book");
  const [choice, setChoice] = useState<SidebarChoice>({ id: "all" });
  const [searchText, setSearchText] = useState("");
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<BookSort>("title");
  const [reverse, setReverse] = useState(false);
  const [view, setView] = useState<ViewMode>(storedView);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [detailsOpen, setDetailsOpen] = useState(true);
  const [facets, setFacets] = useState<FacetsReply | undefined>();
  const [importMenu, setImportMenu] = useState(false);
  const [dialog, setDialog] = useState<OrganizeDialog | undefined>();
  const [, setTick] = useState(0);
  const searchRef = useRef<HTMLInputElement>(null);
  const selection = useRef(new SelectionModel()).current;
  const rerender = useCallback(() => setTick((n) => n + 1), []);

  const query = useMemo(() => queryOf(kind, choice, search, sort, reverse), [kind, choice, search, sort, reverse]);
  const list = useMemo(
    () => new BookList(query, (q, offset, limit) => api.booksWindow({ query: q, offset, limit }), fail),
    [],
  );
  const shownBook = useRef<number | undefined>();
  // The list was made with the first query, and the view's first frame has
  // asked it for its rows already: starting that query again at mount would
  // drop the answer on its way and ask for the same rows twice.
  const mounted = useRef(false);
  useEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    selection.clear();
    selection.focus = -1;
    if (shownBook.current !== undefined) selection.single(shownBook.current, -1);
    shownBook.current = undefined;
    list.setQuery(query);
  }, [query]);

  // Search as you type, once the typing pauses briefly.
  useEffect(() => {
    const timer = setTimeout(() => setSearch(searchText), 120);
    return () => clearTimeout(timer);
  }, [searchText]);

  // Facets: at once for a new space, at most every 400 ms otherwise; an
  // answer to an older request is ignored.
  const facetsSeq = useRef(0);
  const facetsTimer = useRef<ReturnType<typeof setTimeout> | undefined>();
  const facetsLast = useRef(0);
  const loadFacets = useCallback(
    (now: boolean) => {
      const go = () => {
        facetsTimer.current = undefined;
        facetsLast.current = Date.now();
        const seq = ++facetsSeq.current;
        api.booksFacets({ kind }).then((f) => seq === facetsSeq.current && setFacets(f), fail);
      };
      if (now) return go();
      if (facetsTimer.current) return;
      facetsTimer.current = setTimeout(go, Math.max(0, 400 - (Date.now() - facetsLast.current)));
    },
    [kind],
  );
  useEffect(() => loadFacets(true), [kind]);

  // Changes from the back end: the list and the counts are fetched again.
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | undefined>();
  const refreshRef = useRef<() => void>(() => undefined);
  useEffect(() => {
    const refresh = () => {
      loadFacets(false);
      if (refreshTimer.current) return;
      refreshTimer.current = setTimeout(() => {
        refreshTimer.current = undefined;
        list.refresh();
      }, 250);
    };
    refreshRef.current = refresh;
    const offs = [
      api.onBooksChanged(refresh),
      api.onLibraryInvalidated(() => {
        selection.clear();
        list.setQuery(list.query);
        loadFacets(true);
      }),
    ];
    return () => offs.forEach((o) => void o.then((f) => f()));
  }, [loadFacets]);

  // An import adds books without a "books-changed" for each: the list follows
  // the import's count of imported books.
  const importedSeen = useRef(props.importStatus?.imported ?? 0);
  useEffect(() => {
    const imported = props.importStatus?.imported ?? 0;
    if (imported > importedSeen.current) refreshRef.current();
    importedSeen.current = imported;
  }, [props.importStatus?.imported]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = props.status && (e.ctrlKey !== e.metaKey) && (e.ctrlKey || e.metaKey);
      if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const closeImportMenu = useCallback(() => setImportMenu(false), []);
  useEscapeLayer(importMenu, closeImportMenu);

  const setViewMode = (v: ViewMode) => {
    setView(v);
    try {
      safeStorage()?.setItem(VIEW_KEY, v);
    } catch {
      // The choice is then only kept for this session.
    }
  };
  const importDialog = (folder: boolean) => {
    setImportMenu(false);
    api.libraryImportDialog({ folder }).catch(fail);
  };
  const drop = useDropImport();
  const readOnly = props.status.readOnly;
  const choose = (c: SidebarChoice) => {
    setChoice(c);
    if (c.trash && sort !== "title") setSort("title");
  };
  const clearFilters = () => {
    setChoice({ id: "all" });
    setSearchText("");
    setSearch("");
  };

  // The sidebar is drawn again only when what it shows changes, not on every
  // change of the book list or the selection.
  const language = useApp().language;
  const organize = useCallback((target: OrganizeTarget) => setDialog({ type: "menu", target }), []);
  const newCollection = useCallback((smart: boolean) => setDialog(smart ? { type: "smart" } : { type: "newCollection" }), []);
  const sidebar = useMemo(
    () =>
      sidebarOpen ? (
        <Sidebar
          kind={kind}
          setKind={setKind}
          facets={facets}
          choice={choice}
          choose={choose}
          organize={readOnly ? undefined : organize}
          newCollection={readOnly ? undefined : newCollection}
        />
      ) : null,
    [sidebarOpen, kind, facets, choice, language, sort, readOnly],
  );
  const organizeContext = {
    kind,
    facets,
    readOnly: Boolean(readOnly),
    selection: () => (selection.all || selection.ids.size > 0 ? selection.toBookSelection(query) : undefined),
    reload: () => loadFacets(true),
    leaveCollection: (id: number) => choice.id === `collection:${id}` && setChoice({ id: "all" }),
  };
  const reviewing = choice.id === "duplicates";
  const stats = choice.id === "stats";

  return (
    <div class={`library${sidebarOpen ? "" : " no-sidebar"}${detailsOpen ? "" : " no-details"}`} {...drop.handlers}>
      {sidebar}
      <section class="content" aria-label={t("library.list.label")}>
        <header class="headerbar">
          <button
            class={`icon-button flat${sidebarOpen ? " active" : ""}`}
            aria-pressed={sidebarOpen}
            aria-label={t("library.toolbar.sidebar")}
            title={t("library.toolbar.sidebar")}
            onClick={() => setSidebarOpen(!sidebarOpen)}
          >
            <Icon name="sidebar" />
          </button>
          <div class="import-menu">
            <button
              class="pill suggested"
              aria-haspopup="menu"
              aria-expanded={importMenu}
              disabled={Boolean(readOnly)}
              onClick={() => setImportMenu(!importMenu)}
            >
              <Icon name="add" />
              <span>{t("library.toolbar.import")}</span>
            </button>
            {importMenu && (
              <div class="popover" role="menu" onMouseLeave={closeImportMenu}>
                <button role="menuitem" onClick={() => importDialog(false)}>
                  <Icon name="file" /> {t("library.toolbar.importFiles")}
                </button>
                <button role="menuitem" onClick={() => importDialog(true)}>
                  <Icon name="folder" /> {t("library.toolbar.importFolder")}
                </button>
              </div>
            )}
          </div>
          <div class="search-entry" role="search">
            <Icon name="search" />
            <input
              ref={searchRef}
              type="search"
              placeholder={t("library.toolbar.searchPlaceholder")}
              aria-label={t("library.toolbar.search")}
              value={searchText}
              onInput={(e) => setSearchText(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape" && searchText) {
                  e.stopPropagation();
                  setSearchText("");
                } else if (e.key === "ArrowDown" || e.key === "Enter") {
                  e.preventDefault();
                  (document.querySelector(".book-area") as HTMLElement | null)?.focus();
                }
              }}
            />
            {searchText && (
              <button class="icon-button flat small" aria-label={t("library.toolbar.clearSearch")} onClick={() => setSearchText("")}>
                <Icon name="close" />
              </button>
            )}
          </div>
          <div class="linked">
            <label class="visually-hidden" for="sort-select">
              {t("library.toolbar.sort")}
            </label>
            <select id="sort-select" value={sort} onChange={(e) => setSort(e.currentTarget.value as BookSort)} disabled={choice.trash}>
              {(["title", "author", "series", "added", "last_read", "rating", "custom"] as const).map((s) => (
                <option key={s} value={s}>
                  {t(`library.toolbar.sorts.${s}`)}
                </option>
              ))}
            </select>
            <button
              class={`icon-button${reverse ? " active" : ""}`}
              aria-pressed={reverse}
              aria-label={t("library.toolbar.reverse")}
              title={t("library.toolbar.reverse")}
              disabled={choice.trash}
              onClick={() => setReverse(!reverse)}
            >
              <Icon name="reverse" />
            </button>
          </div>
          <div class="linked" role="group">
            <button
              class={`icon-button${view === "grid" ? " active" : ""}`}
              aria-pressed={view === "grid"}
              aria-label={t("library.toolbar.grid")}
              title={t("library.toolbar.grid")}
              onClick={() => setViewMode("grid")}
            >
              <Icon name="grid" />
            </button>
            <button
              class={`icon-button${view === "list" ? " active" : ""}`}
              aria-pressed={view === "list"}
              aria-label={t("library.toolbar.list")}
              title={t("library.toolbar.list")}
              onClick={() => setViewMode("list")}
            >
              <Icon name="list" />
            </button>
          </div>
          <div class="spacer" />
          <button class="icon-button flat" aria-label={t("library.toolbar.undo")} title={t("library.toolbar.undo")} disabled={Boolean(readOnly)} onClick={() => undo()}>
            <Icon name="undo" />
          </button>
          <button class="icon-button flat" aria-label={t("library.toolbar.redo")} title={t("library.toolbar.redo")} disabled={Boolean(readOnly)} onClick={() => redo()}>
            <Icon name="redo" />
          </button>
          <button class="icon-button flat" aria-label={t("library.toolbar.shortcuts")} title={t("library.toolbar.shortcuts")} onClick={props.openSheet}>
            <Icon name="keyboard" />
          </button>
          <button
            class="icon-button flat"
            aria-label={t("library.toolbar.settings")}
            title={t("library.toolbar.settings")}
            onClick={() => api.settingsWindowOpen().catch(fail)}
          >
            <Icon name="settings" />
          </button>
          <button
            class={`icon-button flat${detailsOpen ? " active" : ""}`}
            aria-pressed={detailsOpen}
            aria-label={t("library.toolbar.details")}
            title={t("library.toolbar.details")}
            onClick={() => setDetailsOpen(!detailsOpen)}
          >
            <Icon name="details" />
          </button>
        </header>
        {readOnly && (
          <div class="banner" role="status">
            <Icon name="warning" />
            <span>{t(`library.banner.${readOnly}`)}</span>
          </div>
        )}
        {reviewing && <DuplicateReview kind={kind} readOnly={Boolean(readOnly)} />}
        {!reviewing && choice.trash && <TrashBar kind={kind} selection={selection} query={query} count={list.count ?? 0} readOnly={Boolean(readOnly)} onChange={rerender} />}
        {stats && <StatsPage kind={kind} library={props.status.uid ?? props.status.path ?? ""} refreshKey={JSON.stringify([facets?.totals, facets?.tags.length])}
          openBook={(id) => { shownBook.current = id; setDetailsOpen(true); setChoice({ id: "all" }); }} filter={(f) => setChoice({ id: "all", filters: [f] })} />}
        {!reviewing && !stats && <BookArea
          list={list}
          selection={selection}
          view={view}
          query={query}
          onSelectionChange={rerender}
          readOnly={Boolean(readOnly)}
          filtered={Boolean(search.trim()) || choice.id !== "all"}
          clearFilters={clearFilters}
          sortBy={(s) => (s === sort ? setReverse(!reverse) : (setSort(s), setReverse(false)))}
          sort={sort}
          reverse={reverse}
        />}
        {drop.active && (
          <div class="drop-overlay" aria-hidden="true">
            <div class="drop-card">
              <Icon name="add" />
              <h2>{t("import.dropTitle")}</h2>
              <p>{t("import.dropBody")}</p>
            </div>
          </div>
        )}
        <ImportPanel status={props.importStatus} />
        <EmbedPanel />
      </section>
      {detailsOpen && <Details list={list} selection={selection} query={query} readOnly={Boolean(readOnly)} uid={props.status.uid} />}
      <OrganizeDialogs dialog={dialog} set={setDialog} ctx={organizeContext} />
    </div>
  );

}

export function filterEquals(a: BookFilter[] | undefined, b: BookFilter[] | undefined): boolean {
  return JSON.stringify(a ?? []) === JSON.stringify(b ?? []);
}
