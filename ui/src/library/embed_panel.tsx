// Writing the library's metadata into the book files: the action (plan,
// confirmation, start) and the progress panel fed by "embed-metadata".
import type { JSX } from "preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookSelection, EmbedPlan, EmbedStatus } from "../shell/types";
import { useApp, useEscapeLayer } from "./app";

// Asks for the plan of `selection`; with files to write, the returned
// confirmation starts the job when accepted.
export function useEmbedAction(uid: string | undefined): { ask(selection: BookSelection): void; dialog: JSX.Element | null } {
  const { api, fail, notify } = useApp();
  const [pending, setPending] = useState<{ selection: BookSelection; plan: EmbedPlan } | undefined>();
  const close = useCallback(() => setPending(undefined), []);
  useEscapeLayer(pending !== undefined, close);
  const ask = (selection: BookSelection) =>
    api.booksEmbedPlan({ selection, libraryUid: uid }).then((plan) => {
      if (plan.writableFiles > 0) return setPending({ selection, plan });
      notify({ text: t("edit.embed.nothing", { drm: plan.skippedDrm, unsupported: plan.skippedUnsupported, missing: plan.skippedMissing }) });
    }, fail);
  const start = () => {
    if (!pending) return;
    close();
    api.booksEmbedMetadata({ selection: pending.selection, libraryUid: uid }).catch(fail);
  };
  const dialog = pending ? (
    <div class="scrim" onClick={close}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="embed-title" onClick={(e) => e.stopPropagation()}>
        <header class="dialog-header">
          <h2 id="embed-title">{t("edit.embed.confirmTitle")}</h2>
        </header>
        <div class="dialog-body">
          <p>{t("edit.embed.confirmBody", { count: pending.plan.writableFiles })}</p>
          {pending.plan.writableFiles < pending.plan.totalFiles && (
            <p class="dim">{t("edit.embed.skipped", { count: pending.plan.totalFiles - pending.plan.writableFiles })}</p>
          )}
          <footer class="dialog-actions">
            <button onClick={close}>{t("edit.cancel")}</button>
            <button class="suggested" onClick={start}>{t("edit.embed.start")}</button>
          </footer>
        </div>
      </div>
    </div>
  ) : null;
  return { ask, dialog };
}

export function EmbedPanel(): JSX.Element | null {
  const { api, fail } = useApp();
  const [status, setStatus] = useState<EmbedStatus | null>(null);
  useEffect(() => {
    let got = false;
    const off = api.onEmbedMetadata((s) => {
      got = true;
      setStatus(s);
    });
    api.booksEmbedStatus().then((s) => !got && setStatus(s), () => undefined);
    return () => void off.then((f) => f());
  }, []);
  if (!status) return null;
  const running = status.phase === "running";
  const skipped = status.skippedDrm + status.skippedUnsupported + status.skippedMissing + status.skippedTooLarge;
  return (
    <section class="import-panel embed-panel" role="region" aria-label={t("edit.embed.title")} data-testid="embed-panel" data-phase={status.phase}>
      <div class="import-head">
        <strong role="status">
          {running ? t("edit.embed.running", { done: status.done, total: status.total }) : t(`edit.embed.${status.phase}`, { count: status.updatedFiles })}
        </strong>
        <div class="import-buttons">
          {running ? (
            <button class="icon-button" aria-label={t("edit.cancel")} title={t("edit.cancel")} onClick={() => api.booksEmbedCancel().catch(fail)}>
              <Icon name="stop" />
            </button>
          ) : (
            <button onClick={() => api.booksEmbedDismiss().catch(fail)}>{t("edit.embed.dismiss")}</button>
          )}
        </div>
      </div>
      {running && <progress max={Math.max(1, status.total)} value={status.done} aria-label={t("edit.embed.title")} />}
      <p class="import-counts">{t("edit.embed.counts", { updated: status.updatedFiles, skipped, failed: status.failed })}</p>
    </section>
  );
}
