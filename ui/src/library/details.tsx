// The details pane: the full record of the one selected book (cover, title,
// people, series, tags, dates, files with their actions, description), or
// the number of selected books. A book's highlights and notes are listed
// below its fields, filtered by colour or to those with a note, and each can
// be removed (an undoable change).
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { formatDate, formatSize, languageName, t, translations, tv } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookDetails, BookQuery } from "../shell/types";
import { useApp } from "./app";
import { EditDialog } from "./edit_dialog";
import { useEmbedAction } from "./embed_panel";

// The formats that can take written metadata (the back end holds the same set).
const EMBED_FORMATS = new Set(["epub", "kepub", "fb2", "fbz", "fb2.zip", "cbz"]);
import { CoverArt } from "./book_area";
import type { BookList } from "./book_list";
import type { SelectionModel } from "./selection";

export function Details(props: { list: BookList; selection: SelectionModel; query: BookQuery; readOnly: boolean; uid?: string }): JSX.Element {
  const { list, selection, query } = props;
  const embed = useEmbedAction(props.uid);
  const writeFiles = () => embed.ask(selection.toBookSelection(query));
  const { api, fail } = useApp();
  const [, setVersion] = useState(0);
  useEffect(() => list.subscribe(() => setVersion((v) => v + 1)), [list]);
  const count = selection.count(list.count ?? 0);
  const singleId = !selection.all && selection.ids.size === 1 ? [...selection.ids][0] : undefined;
  const revision = singleId !== undefined ? list.rowAt(selection.focus)?.revision : undefined;
  const [details, setDetails] = useState<BookDetails | undefined>();
  const [exactCount, setExactCount] = useState<number | undefined>();
  const [editing, setEditing] = useState(false);

  // A change of the shown book fetches it again, wherever the list moved it.
  const [changedAt, setChangedAt] = useState(0);
  useEffect(() => {
    if (singleId === undefined) return;
    const off = api.onBooksChanged((c) => c.changes.some((ch) => ch.id === singleId) && setChangedAt((n) => n + 1));
    return () => void off.then((f) => f());
  }, [singleId]);

  // Fetched once the selection has rested briefly, so arrow keys stay quick.
  useEffect(() => {
    if (singleId === undefined) return;
    let live = true;
    const timer = setTimeout(() => {
      api.booksDetails({ id: singleId }).then((d) => live && setDetails(d), (e) => live && fail(e));
    }, 80);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [singleId, revision, changedAt]);

  // With every book of the query selected, the back end counts exactly.
  useEffect(() => {
    setExactCount(undefined);
    if (!selection.all) return;
    let live = true;
    api.booksSelectionCount({ selection: selection.toBookSelection(query) }).then((n) => live && setExactCount(n), () => undefined);
    return () => void (live = false);
  }, [selection.all, selection.ids.size, query]);

  let body: JSX.Element;
  if (count === 0) {
    body = (
      <div class="details-empty">
        <Icon name="book" />
        <p>{t("details.none")}</p>
      </div>
    );
  } else if (singleId === undefined) {
    const n = exactCount ?? count;
    body = (
      <div class="details-empty" data-testid="details-many">
        <Icon name="layers" />
        <h2>{t("details.many", { count: n })}</h2>
        <p>{t("details.manyHint")}</p>
        {!query.trash && !props.readOnly && (
          <div class="details-actions">
            <button onClick={() => setEditing(true)}>{t("edit.editMany", { count: n })}</button>
            <button onClick={writeFiles}>{t("edit.embed.action")}</button>
          </div>
        )}
      </div>
    );
  } else if (!details || details.id !== singleId) {
    body = <div class="details-empty" role="status">{t("details.loading")}</div>;
  } else {
    const writable = !details.trashedAt && !props.readOnly;
    body = <BookDetailsView d={details} edit={writable ? () => setEditing(true) : undefined} writeFiles={writable ? writeFiles : undefined} />;
  }
  return (
    <aside class="details" aria-label={t("details.label")} data-testid="details">
      {body}
      {embed.dialog}
      {editing && (
        <EditDialog
          selection={selection.toBookSelection(query)}
          count={exactCount ?? count}
          book={singleId !== undefined && details?.id === singleId ? details : undefined}
          close={() => setEditing(false)}
        />
      )}
    </aside>
  );
}

const date = (text: string | undefined) => formatDate(translations.language, text, true);

function BookDetailsView({ d, edit, writeFiles }: { d: BookDetails; edit?: () => void; writeFiles?: () => void }): JSX.Element {
  const { api, fail, notify, undo } = useApp();
  const originals = d.files.filter((f) => f.derivedFrom === undefined).length;
  // A book keeps at least one original file; converted copies can always go.
  const removable = (f: BookDetails["files"][number]) => edit !== undefined && (f.derivedFrom !== undefined || originals > 1);
  const removeFile = (file: number) =>
    api.filesRemoveFormat({ file }).then((outcome) => {
      notify({
        text: t("edit.fileRemoved"),
        action: outcome.command !== undefined ? { label: t("undo.undo"), run: () => undo(outcome.command) } : undefined,
      });
    }, fail);
  const people = d.authors.filter((a) => a.role === "author");
  const others = d.authors.filter((a) => a.role !== "author");
  const readable = d.files.find((f) => f.readable && !f.missing);
  const field = (label: string, value: preact.ComponentChildren) =>
    value ? (
      <div class="field">
        <dt>{label}</dt>
        <dd>{value}</dd>
      </div>
    ) : null;
  return (
    <div class="details-body">
      <div class="details-cover">
        <CoverArt row={{ title: d.title, authors: people.map((p) => p.name), cover: d.cover, coverCrop: d.coverCrop }} size="cover" />
      </div>
      <h2 class="details-title selectable">{d.title}</h2>
      {d.subtitle && <p class="details-subtitle selectable">{d.subtitle}</p>}
      {people.length > 0 && <p class="details-authors selectable">{people.map((p) => p.name).join(", ")}</p>}
      {others.length > 0 && (
        <p class="details-others">
          {others.map((p, i) => (
            <span key={i}>
              {i > 0 && ", "}
              {p.name} <span class="dim">({t(`details.roles.${p.role}`)})</span>
            </span>
          ))}
        </p>
      )}
      <div class="details-actions">
        <button class="suggested" disabled={!readable || Boolean(d.trashedAt)} onClick={() => api.booksRead({ id: d.id }).catch(fail)}>
          <Icon name="reading" /> {t("details.read")}
        </button>
        <button onClick={() => api.booksReveal({ id: d.id }).catch(fail)}>{t("details.reveal")}</button>
        {edit && <button onClick={edit}>{t("edit.edit")}</button>}
        {writeFiles && d.files.some((f) => EMBED_FORMATS.has(f.format.toLowerCase())) && <button onClick={writeFiles}>{t("edit.embed.action")}</button>}
      </div>
      {d.trashedAt && <p class="inline-note">{tv("details.inTrash", { date: date(d.trashedAt) })}</p>}
      <dl class="fields">
        {field(t("details.status"), (
          <span class={`status-pill status-${d.status}`}>
            {d.status === "reading" && d.progress !== undefined
              ? t("library.status.progress", { percent: Math.round(d.progress * 100) })
              : t(`library.status.${d.status}`)}
          </span>
        ))}
        {field(t("details.series"), d.series.map((s) => (s.index !== undefined ? `${s.name} #${s.index}` : s.name)).join(", "))}
        {field(t("details.tags"), d.tags.length > 0 && (
          <span class="chips">
            {d.tags.map((tag) => (
              <span class="chip" key={tag}>{tag}</span>
            ))}
          </span>
        ))}
        {field(t("details.languages"), d.languages.map((l) => languageName(translations.language, l)).join(", "))}
        {field(t("details.publisher"), d.publisher)}
        {field(t("details.published"), d.published)}
        {field(t("details.added"), date(d.addedAt))}
        {field(t("details.lastOpened"), date(d.lastOpenedAt))}
        {field(t("details.identifiers"), d.identifiers.map((i) => `${i.kind.toUpperCase()} ${i.value}`).join(", "))}
      </dl>
      {d.readOn && <p class="dim">{tv("details.readOn", { device: d.readOn })}</p>}
      {d.annotationCount > 0 && <Highlights d={d} />}
      {d.description && (
        <section class="description">
          <h3>{t("details.description")}</h3>
          <p class="selectable">{d.description}</p>
        </section>
      )}
      <section class="files">
        <h3>{t("details.files")}</h3>
        <ul class="boxed-list">
          {d.files.map((f) => (
            <li key={f.id}>
              <span class="format-badge">{f.format.toUpperCase()}</span>
              <span class="file-info">
                <span>{formatSize(translations, f.size)}</span>
                {f.missing && <span class="warn">{t("details.missingFile")}</span>}
                {f.drm && <span class="warn">{t("details.drm")}</span>}
              </span>
              <button
                class="icon-button flat"
                aria-label={t("details.reveal")}
                title={t("details.reveal")}
                onClick={() => api.booksReveal({ id: d.id, file: f.id }).catch(fail)}
              >
                <Icon name="folder" />
              </button>
              <button
                class="icon-button flat"
                aria-label={t("details.openSystem")}
                title={t("details.openSystem")}
                disabled={f.missing}
                onClick={() => api.booksOpenSystem({ id: d.id, file: f.id }).catch(fail)}
              >
                <Icon name="file" />
              </button>
              <button
                class="icon-button flat"
                aria-label={t("edit.removeFile", { format: f.format.toUpperCase() })}
                title={t("edit.removeFile", { format: f.format.toUpperCase() })}
                disabled={!removable(f)}
                onClick={() => void removeFile(f.id)}
              >
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}


export type HighlightColor = "amber" | "sage" | "slate" | "rose";
export const HIGHLIGHT_COLORS: HighlightColor[] = ["amber", "sage", "slate", "rose"];

// One annotation as the library window receives it.
export interface AnnotationRow {
  id: number;
  bookId: number;
  cfi?: string;
  textExcerpt: string;
  contextBefore: string;
  contextAfter: string;
  color: HighlightColor;
  note: string;
  chapter: string;
  source: string;
  createdAt: string;
  updatedAt: string;
}

export type HighlightFilter = "all" | "notes" | HighlightColor;

// The rows the filter keeps, in their stored order.
export function highlightsShown(rows: AnnotationRow[], filter: HighlightFilter): AnnotationRow[] {
  if (filter === "all") return rows;
  if (filter === "notes") return rows.filter((r) => r.note.trim() !== "");
  return rows.filter((r) => r.color === filter);
}

// The filters worth offering: every colour in use, and notes when some have one.
export function highlightFilters(rows: AnnotationRow[]): HighlightFilter[] {
  const out: HighlightFilter[] = ["all"];
  for (const c of HIGHLIGHT_COLORS) if (rows.some((r) => r.color === c)) out.push(c);
  if (rows.some((r) => r.note.trim() !== "")) out.push("notes");
  return out;
}

const SWATCH: Record<HighlightColor, string> = { amber: "#e5a50a", sage: "#57a773", slate: "#6c7a89", rose: "#d16d8c" };

function Highlights({ d }: { d: BookDetails }): JSX.Element {
  const { api, fail } = useApp();
  const [rows, setRows] = useState<AnnotationRow[] | undefined>();
  const [filter, setFilter] = useState<HighlightFilter>("all");
  useEffect(() => {
    let live = true;
    (api.booksAnnotations({ id: d.id }) as Promise<AnnotationRow[]>).then((r) => live && setRows(r), (e) => live && fail(e));
    return () => void (live = false);
  }, [d.id, d.revision, d.annotationCount]);
  const label = (f: HighlightFilter) =>
    f === "all" ? t("details.highlightFilter.all") : f === "notes" ? t("details.highlightFilter.notes") : t(`details.highlightColors.${f}`);
  const remove = (row: AnnotationRow) => {
    setRows((list) => list?.filter((r) => r.id !== row.id));
    api.booksAnnotationDelete({ id: row.id }).catch((e: unknown) => {
      fail(e);
      void (api.booksAnnotations({ id: d.id }) as Promise<AnnotationRow[]>).then(setRows, () => undefined);
    });
  };
  const filters = rows ? highlightFilters(rows) : [];
  const shown = rows ? highlightsShown(rows, filters.includes(filter) ? filter : "all") : [];
  return (
    <section class="highlights" data-testid="details-highlights">
      <h3>{t("details.annotations", { count: rows?.length ?? d.annotationCount })}</h3>
      {filters.length > 2 && (
        <div class="chips" role="group" aria-label={t("details.highlightFilter.label")}>
          {filters.map((f) => (
            <button key={f} class={`chip${f === filter ? " suggested" : ""}`} aria-pressed={f === filter} onClick={() => setFilter(f)}>
              {f !== "all" && f !== "notes" && <span aria-hidden="true" style={{ color: SWATCH[f] }}>● </span>}
              {label(f)}
            </button>
          ))}
        </div>
      )}
      {rows === undefined ? (
        <p class="dim" role="status">{t("details.loading")}</p>
      ) : (
        <ul class="boxed-list">
          {shown.map((r) => (
            <li key={r.id} data-testid="highlight" style={{ borderInlineStart: `4px solid ${SWATCH[r.color]}`, alignItems: "flex-start" }}>
              <span class="file-info" style={{ flexDirection: "column", alignItems: "flex-start" }}>
                {r.textExcerpt && <q class="selectable">{r.textExcerpt}</q>}
                {r.note && <span class="selectable" style={{ whiteSpace: "pre-wrap" }}>{r.note}</span>}
                {r.chapter && <span class="dim">{r.chapter}</span>}
              </span>
              <button class="icon-button flat" aria-label={t("details.removeHighlight")} title={t("details.removeHighlight")} onClick={() => remove(r)}>
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
