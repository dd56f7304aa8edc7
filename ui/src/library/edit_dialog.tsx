// The edit dialog: one book's metadata and cover, or the fields that
// several selected books should share. Saving sends one books_edit; the
// notice that follows offers to undo it.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookDetails, BookSelection, ChangeOutcome, ReadingStatus } from "../shell/types";
import { useApp, useEscapeLayer } from "./app";
import { CoverArt } from "./book_area";
import { BulkForm, bulkEditOf, EditForm, editOf, emptyBulkForm, formOf, isEmptyEdit } from "./edit_form";

const STATUSES: ReadingStatus[] = ["unread", "reading", "finished", "set_aside"];

export function EditDialog(props: { selection: BookSelection; count: number; book?: BookDetails; close: () => void }): JSX.Element {
  const { api, fail, notify, undo } = useApp();
  const [details, setDetails] = useState(props.book);
  const start = useRef(props.book ? formOf(props.book) : undefined);
  const [form, setForm] = useState<EditForm | undefined>(start.current);
  const [bulk, setBulk] = useState<BulkForm>(emptyBulkForm);
  const [busy, setBusy] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  useEscapeLayer(true, props.close);
  useEffect(() => first.current?.focus(), []);

  const edit = form && start.current ? editOf(start.current, form, details) : bulkEditOf(bulk);
  const save = () => {
    if (isEmptyEdit(edit)) return props.close();
    setBusy(true);
    api.booksEdit({ selection: props.selection, edit }).then((outcome) => {
      props.close();
      notify({
        text: t("edit.saved", { count: outcome.count }),
        action: outcome.command !== undefined ? { label: t("undo.undo"), run: () => undo(outcome.command) } : undefined,
      });
    }, (e) => {
      setBusy(false);
      fail(e);
    });
  };

  // A cover change is its own undoable step; the dialog shows the new cover at once.
  const coverDone = (outcome: ChangeOutcome | null) => {
    if (!outcome || !details) return;
    api.booksDetails({ id: details.id }).then(setDetails, fail);
    if (outcome.count > 0)
      notify({
        text: t("edit.cover.changed"),
        action: outcome.command !== undefined ? { label: t("undo.undo"), run: () => undo(outcome.command) } : undefined,
      });
  };
  const paste = async () => {
    if (!details) return;
    try {
      for (const item of await navigator.clipboard.read()) {
        const type = item.types.find((ty) => ty.startsWith("image/"));
        if (!type) continue;
        const bytes = new Uint8Array(await (await item.getType(type)).arrayBuffer());
        return coverDone(await api.booksCoverSet(details.id, bytes));
      }
      notify({ text: t("edit.cover.noPicture"), error: true });
    } catch (e) {
      fail(e);
    }
  };

  const set = <K extends keyof EditForm>(key: K, value: EditForm[K]) => form && setForm({ ...form, [key]: value });
  const setB = <K extends keyof BulkForm>(key: K, value: BulkForm[K]) => setBulk({ ...bulk, [key]: value });
  const text = (label: string, value: string, onInput: (v: string) => void, ref?: preact.Ref<HTMLInputElement>) => (
    <label class="edit-field">
      <span>{label}</span>
      <input ref={ref} type="text" value={value} onInput={(e) => onInput(e.currentTarget.value)} />
    </label>
  );
  const ratingSelect = (value: string, onChange: (v: string) => void, keep: boolean) => (
    <label class="edit-field">
      <span>{t("edit.fields.rating")}</span>
      <select value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        {keep && <option value="">{t("edit.keep")}</option>}
        <option value="0">{t("edit.noRating")}</option>
        {[1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((n) => (
          <option key={n} value={String(n)}>{"★".repeat(Math.ceil(n / 2))}{n % 2 ? "½" : ""}</option>
        ))}
      </select>
    </label>
  );
  const statusSelect = (value: string, onChange: (v: string) => void, keep: boolean) => (
    <label class="edit-field">
      <span>{t("details.status")}</span>
      <select value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        {keep && <option value="">{t("edit.keep")}</option>}
        {STATUSES.map((s) => (
          <option key={s} value={s}>{t(`library.status.${s}`)}</option>
        ))}
      </select>
    </label>
  );

  return (
    <div class="scrim" onClick={props.close}>
      <div class="dialog edit-dialog" role="dialog" aria-modal="true" aria-labelledby="edit-title" onClick={(e) => e.stopPropagation()}>
        <header class="dialog-header">
          <h2 id="edit-title">{form ? t("edit.titleOne") : t("edit.titleMany", { count: props.count })}</h2>
          <button class="icon-button flat" aria-label={t("shell.close")} onClick={props.close}>
            <Icon name="close" />
          </button>
        </header>
        <form
          class="dialog-body edit-form"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          {form && details ? (
            <>
              <section class="edit-cover" aria-label={t("edit.cover.label")}>
                <CoverArt row={{ title: details.title, authors: [], cover: details.cover, coverCrop: details.coverCrop }} size="cover" />
                <div class="edit-cover-actions">
                  <button type="button" onClick={() => void paste()}>{t("edit.cover.paste")}</button>
                  <button type="button" onClick={() => api.booksCoverChoose({ id: details.id }).then(coverDone, fail)}>{t("edit.cover.choose")}</button>
                  <button type="button" disabled={!details.customCover} onClick={() => api.booksCoverReset({ id: details.id }).then(coverDone, fail)}>
                    {t("edit.cover.reset")}
                  </button>
                  <div class="linked" role="group" aria-label={t("edit.cover.fit")}>
                    {[false, true].map((crop) => (
                      <button
                        type="button"
                        key={String(crop)}
                        class={details.coverCrop === crop ? "active" : ""}
                        aria-pressed={details.coverCrop === crop}
                        disabled={!details.customCover}
                        onClick={() => api.booksCoverFit({ id: details.id, crop }).then(coverDone, fail)}
                      >
                        {t(crop ? "edit.cover.crop" : "edit.cover.whole")}
                      </button>
                    ))}
                  </div>
                </div>
              </section>
              {text(t("edit.fields.title"), form.title, (v) => set("title", v), first)}
              {text(t("edit.fields.subtitle"), form.subtitle, (v) => set("subtitle", v))}
              {text(t("edit.fields.authors"), form.authors, (v) => set("authors", v))}
              <div class="edit-row">
                {text(t("details.series"), form.series, (v) => set("series", v))}
                {text(t("edit.fields.seriesIndex"), form.seriesIndex, (v) => set("seriesIndex", v))}
              </div>
              {text(t("details.tags"), form.tags, (v) => set("tags", v))}
              <div class="edit-row">
                {text(t("details.publisher"), form.publisher, (v) => set("publisher", v))}
                {text(t("details.published"), form.published, (v) => set("published", v))}
                {text(t("edit.fields.language"), form.language, (v) => set("language", v))}
              </div>
              <div class="edit-row">
                {ratingSelect(form.rating, (v) => set("rating", v), false)}
                {statusSelect(form.status, (v) => set("status", v as ReadingStatus), false)}
                <label class="edit-check">
                  <input type="checkbox" checked={form.favourite} onChange={(e) => set("favourite", e.currentTarget.checked)} />
                  <span>{t("edit.fields.favourite")}</span>
                </label>
              </div>
              <label class="edit-field">
                <span>{t("details.description")}</span>
                <textarea rows={5} value={form.description} onInput={(e) => set("description", e.currentTarget.value)} />
              </label>
            </>
          ) : (
            <>
              <p class="dim">{t("edit.bulkHint")}</p>
              {text(t("edit.fields.tagsAdd"), bulk.tagsAdd, (v) => setB("tagsAdd", v), first)}
              {text(t("edit.fields.tagsRemove"), bulk.tagsRemove, (v) => setB("tagsRemove", v))}
              <div class="edit-row">
                {text(t("details.series"), bulk.series, (v) => setB("series", v))}
                {text(t("edit.fields.renumberFrom"), bulk.renumberFrom, (v) => setB("renumberFrom", v))}
              </div>
              <div class="edit-row">
                {text(t("details.publisher"), bulk.publisher, (v) => setB("publisher", v))}
                {text(t("edit.fields.language"), bulk.language, (v) => setB("language", v))}
              </div>
              <div class="edit-row">
                {ratingSelect(bulk.rating, (v) => setB("rating", v), true)}
                {statusSelect(bulk.status, (v) => setB("status", v as BulkForm["status"]), true)}
                <label class="edit-field">
                  <span>{t("edit.fields.favourite")}</span>
                  <select value={bulk.favourite} onChange={(e) => setB("favourite", e.currentTarget.value as BulkForm["favourite"])}>
                    <option value="">{t("edit.keep")}</option>
                    <option value="yes">{t("edit.yes")}</option>
                    <option value="no">{t("edit.no")}</option>
                  </select>
                </label>
              </div>
            </>
          )}
          <footer class="dialog-actions">
            <button type="button" onClick={props.close}>{t("edit.cancel")}</button>
            <button type="submit" class="suggested" disabled={busy}>{t("edit.save")}</button>
          </footer>
        </form>
      </div>
    </div>
  );
}
