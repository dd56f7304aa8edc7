// The duplicate review: the groups of books that may be one book stored
// twice, each with why it was found, "Not duplicates" and "Merge into one";
// the groups dismissed before, with "Restore"; and the merge dialog, where
// the user picks which book gives each field. Reloads after every change.
import type { JSX } from "preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import { formatNumber, t, translations, tv } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookKind, BookRow, ChangeOutcome } from "../shell/types";
import { useApp, useEscapeLayer } from "./app";
import { defaultPick, DISMISS_MAX, MERGE_FIELDS, MERGE_MAX, MergePick } from "./organize";

export interface DuplicateMember {
  book: BookRow;
  derived: string[];
  source?: string;
  calibre: boolean;
}
export interface DuplicateGroup {
  reason: "same_file" | "isbn" | "title_author";
  books: DuplicateMember[];
}
export interface DuplicatesOverview {
  total: number;
  books: number;
  groups: DuplicateGroup[];
  dismissed: number;
}

export function DuplicateReview(props: { kind: BookKind; readOnly: boolean }): JSX.Element {
  const { api, fail, notify, undo } = useApp();
  const [overview, setOverview] = useState<DuplicatesOverview | undefined>();
  const [dismissed, setDismissed] = useState<DuplicateGroup[] | undefined>();
  const [showDismissed, setShowDismissed] = useState(false);
  const [merging, setMerging] = useState<DuplicateGroup | undefined>();
  const load = useCallback(() => {
    api.duplicatesList({ kind: props.kind }).then((o) => setOverview(o as DuplicatesOverview), fail);
    if (showDismissed) api.duplicatesDismissed({ kind: props.kind }).then((g) => setDismissed(g as DuplicateGroup[]), fail);
  }, [props.kind, showDismissed]);
  useEffect(load, [load]);
  useEffect(() => {
    const off = api.onBooksChanged(() => load());
    return () => void off.then((f) => f());
  }, [load]);

  const ids = (g: DuplicateGroup) => g.books.map((m) => m.book.id);
  const dismiss = async (g: DuplicateGroup) => {
    try {
      const o = (await api.duplicatesDismiss({ ids: ids(g) })) as ChangeOutcome;
      notify({ text: t("organise.duplicates.dismissedNotice"), action: o.command !== undefined ? { label: t("undo.undo"), run: () => undo(o.command) } : undefined });
      load();
    } catch (e) {
      fail(e);
    }
  };
  const restore = async (g: DuplicateGroup) => {
    try {
      await api.duplicatesRestore({ ids: ids(g) });
      notify({ text: t("organise.duplicates.restoredNotice") });
      load();
    } catch (e) {
      fail(e);
    }
  };

  const number = (n: number) => formatNumber(translations.language, n);
  return (
    <div class="duplicates" data-testid="duplicate-review">
      <header class="duplicates-header">
        <h2>{t("organise.duplicates.title")}</h2>
        {overview && <p class="hint">{t("organise.duplicates.summary", { count: overview.total, books: overview.books })}</p>}
        <label class="check">
          <input type="checkbox" checked={showDismissed} onChange={(e) => setShowDismissed(e.currentTarget.checked)} />
          {t("organise.duplicates.showDismissed", { count: overview?.dismissed ?? 0 })}
        </label>
      </header>
      {overview && overview.total > overview.groups.length && (
        <p class="hint">{t("organise.duplicates.firstOf", { shown: overview.groups.length, total: overview.total })}</p>
      )}
      {overview && overview.groups.length === 0 && <p class="empty-note">{t("organise.duplicates.none")}</p>}
      <ul class="dup-groups" aria-label={t("organise.duplicates.title")}>
        {overview?.groups.map((g) => (
          <li key={ids(g).join("-")} class="dup-group">
            <GroupCard group={g} />
            <div class="dup-actions">
              <button class="pill" disabled={props.readOnly || g.books.length > DISMISS_MAX} onClick={() => void dismiss(g)}>
                {t("organise.duplicates.notDuplicates")}
              </button>
              <button
                class="pill suggested"
                disabled={props.readOnly || g.books.length > MERGE_MAX}
                title={g.books.length > MERGE_MAX ? t("organise.duplicates.mergeMax", { max: MERGE_MAX }) : undefined}
                onClick={() => setMerging(g)}
              >
                {t("organise.duplicates.merge")}
              </button>
            </div>
          </li>
        ))}
      </ul>
      {showDismissed && (
        <section aria-label={t("organise.duplicates.dismissedTitle")}>
          <h3>{t("organise.duplicates.dismissedTitle")}</h3>
          {dismissed?.length === 0 && <p class="empty-note">{t("organise.duplicates.noneDismissed")}</p>}
          <ul class="dup-groups">
            {dismissed?.map((g) => (
              <li key={ids(g).join("-")} class="dup-group dismissed">
                <GroupCard group={g} />
                <div class="dup-actions">
                  <button class="pill" disabled={props.readOnly} onClick={() => void restore(g)}>
                    {t("organise.duplicates.restore")}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        </section>
      )}
      {merging && (
        <MergeDialog
          group={merging}
          close={() => setMerging(undefined)}
          done={() => {
            setMerging(undefined);
            load();
          }}
        />
      )}
      <span class="visually-hidden">{number(overview?.total ?? 0)}</span>
    </div>
  );
}

function GroupCard({ group }: { group: DuplicateGroup }): JSX.Element {
  return (
    <div>
      <p class="dup-reason">
        <Icon name="copy" /> {t(`organise.duplicates.reason.${group.reason}`)}
      </p>
      <ul class="dup-books">
        {group.books.map((m) => (
          <li key={m.book.id}>
            <span class="dup-title">{m.book.title}</span>
            <span class="hint"> — {m.book.authors.join(", ")}</span>
            <span class="dup-formats">{[...m.book.formats, ...m.derived].map((f) => f.toUpperCase()).join(" · ")}</span>
            {m.book.trashedAt && <span class="hint"> {t("organise.duplicates.inTrash")}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}

function MergeDialog(props: { group: DuplicateGroup; close: () => void; done: () => void }): JSX.Element {
  const { api, fail, notify, undo } = useApp();
  useEscapeLayer(true, props.close);
  const rows = props.group.books.map((m) => m.book);
  const [pick, setPick] = useState<MergePick>(() => defaultPick(rows));
  const shown = (row: BookRow, field: (typeof MERGE_FIELDS)[number]) => {
    switch (field) {
      case "title": return row.title;
      case "authors": return row.authors.join(", ");
      case "series": return row.series ? `${row.series.name}${row.series.index !== undefined ? ` ${row.series.index}` : ""}` : "—";
      default: return `${rows.indexOf(row) + 1} · ${row.title}`;
    }
  };
  const save = async () => {
    try {
      const o = (await api.booksMerge({ ids: rows.map((r) => r.id), pick })) as ChangeOutcome;
      notify({ text: tv("organise.duplicates.merged", { title: rows[pick.title].title }), action: o.command !== undefined ? { label: t("undo.undo"), run: () => undo(o.command) } : undefined });
      props.done();
    } catch (e) {
      fail(e);
    }
  };
  return (
    <div class="scrim" onClick={props.close}>
      <div class="dialog organize wide" role="dialog" aria-modal="true" aria-label={t("organise.duplicates.mergeTitle")} onClick={(e) => e.stopPropagation()}>
        <header class="dialog-header">
          <h2>{t("organise.duplicates.mergeTitle")}</h2>
          <button class="icon-button flat" aria-label={t("shell.close")} onClick={props.close}>
            <Icon name="close" />
          </button>
        </header>
        <div class="dialog-body">
          <p class="hint">{t("organise.duplicates.mergeHint")}</p>
          <table class="merge-table">
            <tbody>
              {MERGE_FIELDS.map((field) => (
                <tr key={field}>
                  <th scope="row">{t(`organise.duplicates.fields.${field}`)}</th>
                  <td>
                    <select aria-label={t(`organise.duplicates.fields.${field}`)} value={pick[field]} onChange={(e) => setPick({ ...pick, [field]: Number(e.currentTarget.value) })}>
                      {rows.map((r, i) => (
                        <option key={r.id} value={i}>
                          {shown(r, field)}
                        </option>
                      ))}
                    </select>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <div class="dialog-actions">
            <button type="button" class="pill" onClick={props.close}>
              {t("organise.cancel")}
            </button>
            <button type="button" class="pill suggested" onClick={() => void save()}>
              {t("organise.duplicates.merge")}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
