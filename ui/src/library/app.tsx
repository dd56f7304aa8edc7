// The library window's root: follows the library status, shows the set-up
// and trouble screens or the library itself, the notices, the shortcuts
// sheet, and handles the application-wide keys.
import { createContext, JSX } from "preact";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, t, translations, tv } from "../i18n/i18n";
import { api, Api, isDemo } from "../shell/api";
import { toUiError } from "../shell/bridge";
import { chordOf } from "../shell/keys";
import { Notice, Notices } from "../shell/notices";
import { ShortcutsSheet } from "../shell/shortcuts";
import type { PageStart } from "../shell/start";
import type { AppInfo, ImportStatus, LibraryNames, LibraryStatus, UndoOutcome } from "../shell/types";
import { undoActionKey } from "./edit_form";
import { Gate } from "./gate";
import { LibraryView } from "./library_view";

export interface AppContextValue {
  api: Api;
  page: PageStart;
  appInfo: AppInfo | undefined;
  language: string;
  notify(notice: Omit<Notice, "id">): void;
  fail(error: unknown): void;
  names(): LibraryNames;
  undo(command?: number): void;
  redo(command?: number): void;
}

export const AppContext = createContext<AppContextValue>(undefined as unknown as AppContextValue);
export const useApp = () => useContext(AppContext);

// Escape closes the topmost layer that registered itself.
const escapeLayers: Array<() => void> = [];
export function useEscapeLayer(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    escapeLayers.push(close);
    return () => {
      const i = escapeLayers.lastIndexOf(close);
      if (i >= 0) escapeLayers.splice(i, 1);
    };
  }, [open, close]);
}

export function App({ page }: { page: PageStart }): JSX.Element {
  const bridge = api();
  const [status, setStatus] = useState<LibraryStatus | undefined>();
  const [appInfo, setAppInfo] = useState<AppInfo | undefined>();
  const [language, setLanguage] = useState(translations.language);
  const [notices, setNotices] = useState<Notice[]>([]);
  const [sheet, setSheet] = useState(false);
  const [importStatus, setImportStatus] = useState<ImportStatus | undefined>();
  const nextNotice = useRef(1);

  const notify = useCallback((n: Omit<Notice, "id">) => {
    const id = nextNotice.current++;
    setNotices((list) => [...list.slice(-3), { ...n, id }]);
  }, []);
  const fail = useCallback((error: unknown) => notify({ text: errorText(translations, toUiError(error)), error: true }), [notify]);
  const dismiss = useCallback((id: number) => setNotices((list) => list.filter((n) => n.id !== id)), []);

  const showUndo = useCallback(
    (o: UndoOutcome, redo: boolean) => {
      if (o.outcome === "nothing") notify({ text: t(redo ? "undo.nothingRedo" : "undo.nothing") });
      else if (o.outcome === "conflict" || o.outcome === "gone") notify({ text: tv(`undo.${o.outcome}`, { title: o.title }), error: true });
      else if (o.outcome === "undone") {
        const next = redo ? o.undo : o.redo;
        notify({
          text: tv(redo ? "undo.redoneAction" : "undo.undoneAction", { what: t(undoActionKey(o.action)) }),
          action: next !== undefined ? { label: t(redo ? "undo.undo" : "undo.redo"), run: () => (redo ? undo(next) : redoCmd(next)) } : undefined,
        });
      }
    },
    [notify],
  );
  const undo = useCallback((command?: number) => bridge.booksUndo({ command }).then((o) => showUndo(o, false), fail), [fail, showUndo]);
  const redoCmd = useCallback((command?: number) => bridge.booksRedo({ command }).then((o) => showUndo(o, true), fail), [fail, showUndo]);

  const ctx = useMemo<AppContextValue>(
    () => ({
      api: bridge,
      page,
      appInfo,
      language,
      notify,
      fail,
      names: () => ({ unknownAuthor: t("library.names.unknownAuthor"), untitled: t("library.names.untitled") }),
      undo,
      redo: redoCmd,
    }),
    [appInfo, language, notify, fail, undo, redoCmd],
  );

  useEffect(() => {
    const onLang = () => setLanguage(translations.language);
    translations.i18n.on("languageChanged", onLang);
    const subs: Array<Promise<() => void>> = [];
    let statusEvent = false;
    subs.push(bridge.onLibraryStatus((s) => {
      statusEvent = true;
      setStatus(s);
    }));
    subs.push(bridge.onLibraryImport(setImportStatus));
    let prefsChanged = false;
    let prefsPending = true;
    subs.push(bridge.onSettingsChanged((p) => {
      if (prefsPending) prefsChanged = true;
      page.applyPrefs(p);
    }));
    bridge.prefsGet().then(
      (p) => {
        prefsPending = false;
        if (!prefsChanged) page.applyPrefs(p);
      },
      () => (prefsPending = false),
    );
    bridge.getAppInfo().then(setAppInfo, (e) => {
      setAppInfo({ version: "", os: "", dataDirOverridden: false, features: {}, bookFormats: [] });
      fail(e);
    });
    bridge.libraryStatus().then((s) => {
      if (!statusEvent) setStatus(s);
    }, fail);
    bridge.libraryImportStatus().then(setImportStatus, () => undefined);

    // Window activity: the answer counts only when no focus change came first.
    let focusSeen = false;
    const onFocus = () => {
      focusSeen = true;
      page.marks.setWindowActive(document.hasFocus());
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onFocus);
    bridge.windowCaption().then((c) => {
      if (!focusSeen) page.marks.setWindowActive(c.active);
    }, () => undefined);
    return () => {
      translations.i18n.off("languageChanged", onLang);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onFocus);
      subs.forEach((s) => void s.then((off) => off()));
    };
  }, []);

  // Application-wide keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const chord = chordOf(e, page.os);
      const inText = e.target instanceof HTMLElement && e.target.closest("input, textarea, [contenteditable]");
      if (chord === "Mod+,") {
        e.preventDefault();
        bridge.settingsWindowOpen().catch(fail);
      } else if (chord === "Mod+/" || chord === "Mod+Shift+/" || chord === "Mod+Shift+?") {
        e.preventDefault();
        setSheet((s) => !s);
      } else if (chord === "Escape" && escapeLayers.length) {
        e.preventDefault();
        escapeLayers[escapeLayers.length - 1]();
      } else if (chord === "Mod+Z" && !inText) {
        e.preventDefault();
        if (status?.phase === "open") undo();
      } else if (chord === "Mod+Shift+Z" && !inText) {
        e.preventDefault();
        if (status?.phase === "open") redoCmd();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [status?.phase, undo, redoCmd]);

  const closeSheet = useCallback(() => setSheet(false), []);
  useEscapeLayer(sheet, closeSheet);

  let body: JSX.Element;
  if (!status || status.phase === "opening") {
    body = (
      <div class="loading-screen" role="status">
        <div class="spinner" aria-hidden="true" />
        <p>{t("app.loading")}</p>
      </div>
    );
  } else if (status.phase === "open") {
    body = <LibraryView status={status} importStatus={importStatus} openSheet={() => setSheet(true)} />;
  } else {
    body = <Gate status={status} setStatus={setStatus} />;
  }

  return (
    <AppContext.Provider value={ctx}>
      <div class="app" data-language={language}>
        {isDemo() && <div class="demo-strip">{t("app.demo")}</div>}
        {body}
        <Notices notices={notices} dismiss={dismiss} />
        {sheet && <ShortcutsSheet os={page.os} close={closeSheet} />}
      </div>
    </AppContext.Provider>
  );
}
