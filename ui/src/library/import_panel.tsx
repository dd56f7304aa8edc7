// Progress of adding books, from the "library-import" events: counts, a bar,
// pause, resume and cancel while it runs, Done once it has ended; the paths
// that wait for a writable library. Also the drop target of the window.
import type { JSX } from "preact";
import { useRef, useState } from "preact/hooks";
import { errorText, t, translations } from "../i18n/i18n";
import { isDemo } from "../shell/api";
import { Icon } from "../shell/icons";
import type { ImportStatus } from "../shell/types";
import { useApp } from "./app";

export function ImportPanel({ status }: { status: ImportStatus | undefined }): JSX.Element | null {
  const { api, fail } = useApp();
  if (!status) return null;
  const active = status.state !== "idle";
  if (!active && status.waiting === 0 && status.waitingDropped === 0 && !status.waitingError) return null;
  const ended = ["finished", "cancelled"].includes(status.state);
  const headline =
    status.state === "finished"
      ? t("import.finished", { count: status.imported })
      : status.state === "cancelled"
        ? t("import.cancelled")
        : status.state === "idle"
          ? t("import.title")
          : t(`import.${status.state}`, { done: status.done, total: status.total });
  return (
    <section class="import-panel" role="region" aria-label={t("import.title")} data-testid="import-panel" data-state={status.state}>
      {active && (
        <>
          <div class="import-head">
            <strong role="status">{headline}</strong>
            <div class="import-buttons">
              {status.state === "running" && (
                <button class="icon-button" aria-label={t("import.pause")} title={t("import.pause")} onClick={() => api.libraryImportPause().catch(fail)}>
                  <Icon name="pause" />
                </button>
              )}
              {(status.state === "paused" || status.state === "interrupted") && (
                <button class="icon-button" aria-label={t("import.resume")} title={t("import.resume")} onClick={() => api.libraryImportResume().catch(fail)}>
                  <Icon name="play" />
                </button>
              )}
              {!ended && (
                <button class="icon-button" aria-label={t("import.cancel")} title={t("import.cancel")} onClick={() => api.libraryImportCancel().catch(fail)}>
                  <Icon name="stop" />
                </button>
              )}
              {ended && <button onClick={() => api.libraryImportDismiss().catch(fail)}>{t("import.dismiss")}</button>}
            </div>
          </div>
          <progress max={Math.max(1, status.total)} value={status.done} aria-label={t("import.title")} />
          <p class="import-counts">
            {t("import.counts", { imported: status.imported, duplicates: status.duplicates, skipped: status.skipped, failed: status.failed })}
          </p>
        </>
      )}
      {status.waiting > 0 && <p class="import-waiting">{t("import.waiting", { count: status.waiting })}</p>}
      {status.waitingDropped > 0 && <p class="warn">{t("import.dropped", { count: status.waitingDropped })}</p>}
      {status.waitingError && <p class="warn">{errorText(translations, { code: status.waitingError.code as never, message: status.waitingError.message, detail: status.waitingError.detail })}</p>}
    </section>
  );
}

// Files dragged over the window show the drop target. The desktop shell
// imports dropped files itself (the page never sees their paths); in demo
// mode the page imports them by name.
export function useDropImport(): { active: boolean; handlers: Record<string, (e: DragEvent) => void> } {
  const { api, fail } = useApp();
  const [active, setActive] = useState(false);
  const depth = useRef(0);
  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
  return {
    active,
    handlers: {
      onDragEnter: (e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        depth.current++;
        setActive(true);
      },
      onDragOver: (e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
      },
      onDragLeave: (e) => {
        if (!hasFiles(e)) return;
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setActive(false);
      },
      onDrop: (e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        depth.current = 0;
        setActive(false);
        if (isDemo()) {
          const names = Array.from(e.dataTransfer?.files ?? []).map((f) => `/demo/dropped/${f.name}`);
          api.libraryImport({ paths: names }).catch(fail);
        }
      },
    },
  };
}
