// The bar above the trash view: how much the trash holds, restoring the
// selected books (undoable), and emptying the trash for good after a
// confirmation that names its size.
import type { JSX } from "preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import { formatSize, t, translations } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookKind, BookQuery, TrashSize } from "../shell/types";
import { useApp, useEscapeLayer } from "./app";
import type { SelectionModel } from "./selection";

export function TrashBar(props: {
  kind: BookKind;
  selection: SelectionModel;
  query: BookQuery;
  count: number;
  readOnly: boolean;
  onChange: () => void;
}): JSX.Element {
  const { api, fail, notify, undo } = useApp();
  const [size, setSize] = useState<TrashSize | undefined>();
  const [confirming, setConfirming] = useState<TrashSize | undefined>();
  const load = useCallback(() => api.booksTrashSize({ kind: props.kind }).then(setSize, fail), [props.kind]);
  useEffect(() => {
    void load();
    const off = api.onBooksChanged(() => void load());
    return () => void off.then((f) => f());
  }, [load]);
  const closeConfirm = useCallback(() => setConfirming(undefined), []);
  useEscapeLayer(confirming !== undefined, closeConfirm);

  const selected = props.selection.count(props.count);
  const restore = () => {
    api.booksRestore({ selection: props.selection.toBookSelection(props.query) }).then((outcome) => {
      props.selection.clear();
      props.onChange();
      notify({
        text: t("edit.trash.restored", { count: outcome.count }),
        action: outcome.command !== undefined ? { label: t("undo.undo"), run: () => undo(outcome.command) } : undefined,
      });
    }, fail);
  };
  const askEmpty = () =>
    api.booksTrashSize({ kind: props.kind }).then((s) => {
      setSize(s);
      if (s.books > 0) setConfirming(s);
    }, fail);
  const empty = () => {
    setConfirming(undefined);
    api.booksEmptyTrash({ kind: props.kind }).then((summary) => {
      props.selection.clear();
      props.onChange();
      notify({ text: t("edit.trash.emptied", { count: summary.books }) });
      if (summary.kept > 0) notify({ text: t("edit.trash.kept", { count: summary.kept }), error: true });
    }, fail);
  };

  return (
    <div class="trash-bar" role="toolbar" aria-label={t("edit.trash.label")}>
      <Icon name="trash" />
      <span data-testid="trash-size">
        {size ? t("edit.trash.size", { count: size.books, size: formatSize(translations, size.bytes) }) : ""}
      </span>
      <div class="spacer" />
      <button disabled={props.readOnly || selected === 0} onClick={restore}>
        {t("edit.trash.restore")}
      </button>
      <button class="destructive" disabled={props.readOnly || !size || size.books === 0} onClick={() => void askEmpty()}>
        {t("edit.trash.empty")}
      </button>
      {confirming && (
        <div class="scrim" onClick={closeConfirm}>
          <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="empty-title" onClick={(e) => e.stopPropagation()}>
            <header class="dialog-header">
              <h2 id="empty-title">{t("edit.trash.confirmTitle")}</h2>
            </header>
            <div class="dialog-body">
              <p>{t("edit.trash.confirmBody", { count: confirming.books, size: formatSize(translations, confirming.bytes) })}</p>
              <footer class="dialog-actions">
                <button onClick={closeConfirm}>{t("edit.cancel")}</button>
                <button class="destructive" onClick={empty}>{t("edit.trash.emptyNow")}</button>
              </footer>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
