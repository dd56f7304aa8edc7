// The organising dialogs of the library window: the actions menu of a
// sidebar name (rename, merge into, delete, collection actions), renaming
// with the merge warning, merging one name into another, a new collection,
// and the smart-collection rules editor. Each reports its outcome as a
// notice with Undo when the back end recorded the change.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { t, tv } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookKind, BookSelection, ChangeOutcome, CollectionFacet, FacetEntry, FacetsReply, UndoOutcome } from "../shell/types";
import { useApp, useEscapeLayer } from "./app";
import { CLOTHS, GLYPHS, knownMark, makeQueue, Mark, NameKind, renameCheck, Rule, RULE_KINDS, rulesOf, rulesQuery, STATUSES, undoTextKey } from "./organize";

export type OrganizeTarget =
  | { type: NameKind; entry: FacetEntry }
  | { type: "collection"; entry: CollectionFacet };

export type OrganizeDialog =
  | { type: "menu"; target: OrganizeTarget }
  | { type: "rename"; target: OrganizeTarget }
  | { type: "merge"; target: { type: NameKind; entry: FacetEntry } }
  | { type: "newCollection" }
  | { type: "smart"; collection?: CollectionFacet }
  | { type: "mark"; collection: CollectionFacet };

export interface OrganizeContext {
  kind: BookKind;
  facets: FacetsReply | undefined;
  selection: () => BookSelection | undefined;
  readOnly: boolean;
  reload: () => void;
  leaveCollection: (id: number) => void;
}

const NAME_COMMANDS = {
  tag: { rename: "tagsRename", merge: "tagsMerge" },
  author: { rename: "authorsRename", merge: "authorsMerge" },
  series: { rename: "seriesRename", merge: "seriesMerge" },
} as const;

function listed(facets: FacetsReply | undefined, type: NameKind): FacetEntry[] {
  if (!facets) return [];
  return type === "tag" ? facets.tags : type === "author" ? facets.authors : facets.series;
}

function Dialog(props: { title: string; close: () => void; children: preact.ComponentChildren; wide?: boolean }): JSX.Element {
  useEscapeLayer(true, props.close);
  return (
    <div class="scrim" onClick={props.close}>
      <div class={`dialog organize${props.wide ? " wide" : ""}`} role="dialog" aria-modal="true" aria-label={props.title} onClick={(e) => e.stopPropagation()}>
        <header class="dialog-header">
          <h2>{props.title}</h2>
          <button class="icon-button flat" aria-label={t("shell.close")} onClick={props.close}>
            <Icon name="close" />
          </button>
        </header>
        <div class="dialog-body">{props.children}</div>
      </div>
    </div>
  );
}

export function OrganizeDialogs(props: { dialog: OrganizeDialog | undefined; set: (d: OrganizeDialog | undefined) => void; ctx: OrganizeContext }): JSX.Element | null {
  const d = props.dialog;
  if (!d) return null;
  const close = () => props.set(undefined);
  switch (d.type) {
    case "menu":
      return <ActionsMenu target={d.target} set={props.set} ctx={props.ctx} />;
    case "rename":
      return <RenameDialog target={d.target} close={close} ctx={props.ctx} />;
    case "merge":
      return <MergeNamesDialog target={d.target} close={close} ctx={props.ctx} />;
    case "newCollection":
      return <NewCollectionDialog close={close} ctx={props.ctx} />;
    case "smart":
      return <SmartEditor collection={d.collection} close={close} ctx={props.ctx} />;
    case "mark":
      return <MarkDialog collection={d.collection} close={close} ctx={props.ctx} />;
  }
}

// Shows `text` with Undo when the change was recorded. Undoing and redoing
// an organising change name it in the action's own words.
function useOutcome() {
  const { api, notify, fail, undo } = useApp();
  const after = (o: UndoOutcome, redo: boolean, again: (command: number) => void) => {
    if (o.outcome !== "undone") return false;
    const key = undoTextKey(o.action, redo);
    if (!key) return false;
    const next = redo ? o.undo : o.redo;
    notify({ text: t(key), action: next !== undefined ? { label: t(redo ? "undo.undo" : "undo.redo"), run: () => again(next) } : undefined });
    return true;
  };
  const general = (o: UndoOutcome) => {
    if (o.outcome === "nothing") notify({ text: t("undo.nothing") });
    else if (o.outcome === "conflict" || o.outcome === "gone") notify({ text: tv(`undo.${o.outcome}`, { title: o.title }), error: true });
    else notify({ text: tv("undo.undoneAction", { what: t("undo.actions.other") }) });
  };
  const undoOwn = (command: number): void => {
    api
      .booksUndo({ command })
      .then((o) => {
        const r = o as UndoOutcome;
        if (!after(r, false, redoOwn)) general(r);
      })
      .catch(fail);
  };
  const redoOwn = (command: number): void => {
    api
      .booksRedo({ command })
      .then((o) => {
        const r = o as UndoOutcome;
        if (!after(r, true, undoOwn)) general(r);
      })
      .catch(fail);
  };
  return (text: string, outcome: ChangeOutcome | { command?: number }, own = false) => {
    const command = outcome.command;
    const run = command === undefined ? undefined : own ? () => undoOwn(command) : () => undo(command);
    notify({ text, action: run ? { label: t("undo.undo"), run } : undefined });
  };
}

function ActionsMenu(props: { target: OrganizeTarget; set: (d: OrganizeDialog | undefined) => void; ctx: OrganizeContext }): JSX.Element {
  const { api, fail } = useApp();
  const shown = useOutcome();
  const { target, ctx } = props;
  const close = () => props.set(undefined);
  const name = target.entry.name;
  const act = (run: () => Promise<void>) => () => {
    close();
    run().catch(fail);
  };
  const selection = ctx.selection();
  const items: Array<[string, string, () => void, boolean?]> = [];
  items.push(["rename", t("organise.menu.rename"), () => props.set({ type: "rename", target })]);
  if (target.type !== "collection") {
    items.push(["merge", t("organise.menu.mergeInto"), () => props.set({ type: "merge", target: target as { type: NameKind; entry: FacetEntry } })]);
  }
  if (target.type === "tag") {
    items.push([
      "delete",
      t("organise.menu.deleteTag"),
      act(async () => {
        const o = (await api.tagsDelete({ ids: [target.entry.id] })) as ChangeOutcome;
        shown(tv("organise.tag.deleted", { name, count: o.count }), o);
        ctx.reload();
      }),
    ]);
  }
  if (target.type === "collection") {
    const c = target.entry;
    if (c.smart) {
      items.push(["rules", t("organise.menu.editRules"), () => props.set({ type: "smart", collection: c })]);
    } else {
      const move = (add: boolean) =>
        act(async () => {
          if (!selection) return;
          const o = (await (add ? api.collectionsAdd : api.collectionsRemove)({ id: c.id, selection })) as ChangeOutcome;
          shown(add ? tv("organise.collection.added", { to: name }) : tv("organise.collection.taken", { name, count: o.count }), o, true);
          ctx.reload();
        });
      items.push(["add", t("organise.menu.addSelected"), move(true), !selection]);
      items.push(["remove", t("organise.menu.removeSelected"), move(false), !selection]);
    }
    items.push(["mark", t("organise.menu.mark"), () => props.set({ type: "mark", collection: c })]);
    items.push([
      "delete",
      t("organise.menu.deleteCollection"),
      act(async () => {
        const o = (await api.collectionsDelete({ id: c.id })) as ChangeOutcome;
        shown(tv("organise.collection.deleted", { name }), o, true);
        ctx.leaveCollection(c.id);
        ctx.reload();
      }),
    ]);
  }
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <Dialog title={name} close={close}>
      <div class="menu-list" role="menu" aria-label={tv("organise.menu.label", { name })}>
        {items.map(([key, label, run, disabled], i) => (
          <button key={key} ref={i === 0 ? first : undefined} role="menuitem" data-action={key} disabled={disabled || ctx.readOnly} onClick={run}>
            {label}
          </button>
        ))}
      </div>
    </Dialog>
  );
}

function RenameDialog(props: { target: OrganizeTarget; close: () => void; ctx: OrganizeContext }): JSX.Element {
  const { api, fail } = useApp();
  const shown = useOutcome();
  const { target, ctx } = props;
  const [text, setText] = useState(target.entry.name);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  const isName = target.type !== "collection";
  const check = isName ? renameCheck(target.type as NameKind, target.entry, text, listed(ctx.facets, target.type as NameKind)) : undefined;
  const trimmed = text.trim();
  const unchanged = !trimmed || trimmed === target.entry.name;
  let hint = "";
  if (check?.state === "empty") hint = t(`organise.rename.empty.${target.type}`);
  else if (check?.state === "merge") hint = tv("organise.rename.mergeHint", { name: check.into.name, a: target.entry.count, b: check.into.count });
  else if (isName) hint = t(`organise.rename.hint.${target.type}`, { count: target.entry.count });
  const save = async () => {
    if (unchanged || busy) return props.close();
    setBusy(true);
    try {
      if (target.type === "collection") {
        const o = (await api.collectionsRename({ id: target.entry.id, name: trimmed })) as ChangeOutcome;
        if (o.command !== undefined) shown(tv("organise.collection.renamed", { name: trimmed }), o, true);
      } else {
        const method = NAME_COMMANDS[target.type].rename;
        const o = (await api[method]({ id: target.entry.id, name: trimmed })) as ChangeOutcome;
        if (check?.state === "merge") shown(tv("organise.rename.merged", { a: target.entry.name, b: check.into.name, count: o.count }), o);
        else shown(tv(`organise.rename.done.${target.type}`, { name: trimmed }), o);
      }
      props.close();
      ctx.reload();
    } catch (e) {
      fail(e);
      setBusy(false);
    }
  };
  return (
    <Dialog title={t(`organise.rename.title.${target.type}`)} close={props.close}>
      <form
        class="organize-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label class="field">
          <span>{t("organise.rename.label")}</span>
          <input ref={input} value={text} maxLength={2000} onInput={(e) => setText(e.currentTarget.value)} />
        </label>
        {hint && (
          <p class={check?.state === "merge" ? "hint warn" : "hint"} role="status" data-testid="rename-hint">
            {hint}
          </p>
        )}
        <div class="dialog-actions">
          <button type="button" class="pill" onClick={props.close}>
            {t("organise.cancel")}
          </button>
          <button type="submit" class="pill suggested" disabled={busy || check?.state === "empty" || ctx.readOnly}>
            {check?.state === "merge" ? t("organise.rename.saveMerge") : t("organise.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function MergeNamesDialog(props: { target: { type: NameKind; entry: FacetEntry }; close: () => void; ctx: OrganizeContext }): JSX.Element {
  const { api, fail } = useApp();
  const shown = useOutcome();
  const { target, ctx } = props;
  const others = listed(ctx.facets, target.type).filter((e) => e.id !== target.entry.id);
  const [into, setInto] = useState<number | undefined>(others[0]?.id);
  const save = async () => {
    const kept = others.find((e) => e.id === into);
    if (!kept) return;
    try {
      const o = (await api[NAME_COMMANDS[target.type].merge]({ ids: [target.entry.id, kept.id], into: kept.id })) as ChangeOutcome;
      shown(tv(`organise.merge.done.${target.type}`, { name: kept.name, count: 1 }), o);
      props.close();
      ctx.reload();
    } catch (e) {
      fail(e);
    }
  };
  return (
    <Dialog title={tv(`organise.merge.title.${target.type}`, { name: target.entry.name })} close={props.close}>
      <form
        class="organize-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label class="field">
          <span>{t("organise.merge.keep")}</span>
          <select value={into} onChange={(e) => setInto(Number(e.currentTarget.value))}>
            {others.map((o) => (
              <option key={o.id} value={o.id}>
                {o.name} ({o.count})
              </option>
            ))}
          </select>
        </label>
        <div class="dialog-actions">
          <button type="button" class="pill" onClick={props.close}>
            {t("organise.cancel")}
          </button>
          <button type="submit" class="pill suggested" disabled={into === undefined || ctx.readOnly}>
            {t("organise.merge.action")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function NewCollectionDialog(props: { close: () => void; ctx: OrganizeContext }): JSX.Element {
  const { api, fail } = useApp();
  const [name, setName] = useState("");
  const [withSelection, setWithSelection] = useState(Boolean(props.ctx.selection()));
  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    try {
      const id = (await api.collectionsCreate({ name: trimmed, kind: props.ctx.kind })) as number;
      const selection = props.ctx.selection();
      if (withSelection && selection) await api.collectionsAdd({ id, selection });
      props.close();
      props.ctx.reload();
    } catch (e) {
      fail(e);
    }
  };
  return (
    <Dialog title={t("organise.collection.new")} close={props.close}>
      <form
        class="organize-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label class="field">
          <span>{t("organise.collection.name")}</span>
          <input autoFocus value={name} maxLength={500} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        {props.ctx.selection() && (
          <label class="check">
            <input type="checkbox" checked={withSelection} onChange={(e) => setWithSelection(e.currentTarget.checked)} />
            {t("organise.collection.withSelection")}
          </label>
        )}
        <div class="dialog-actions">
          <button type="button" class="pill" onClick={props.close}>
            {t("organise.cancel")}
          </button>
          <button type="submit" class="pill suggested" disabled={!name.trim() || props.ctx.readOnly}>
            {t("organise.collection.create")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function SmartEditor(props: { collection?: CollectionFacet; close: () => void; ctx: OrganizeContext }): JSX.Element {
  const { api, fail, notify } = useApp();
  const shown = useOutcome();
  const c = props.collection;
  const [name, setName] = useState(c?.name ?? "");
  const [rules, setRules] = useState<Rule[]>(() => {
    const r = rulesOf(c?.query);
    return r.length ? r : [{ kind: "favourite", value: "" }];
  });
  const setRule = (i: number, rule: Rule) => setRules(rules.map((r, j) => (j === i ? rule : r)));
  const facets = props.ctx.facets;
  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed && !c) return notify({ text: t("organise.smart.needName"), error: true });
    const query = rulesQuery(props.ctx.kind, rules);
    if (query.filters.length === 0) return notify({ text: t("organise.smart.needRule"), error: true });
    try {
      if (c) {
        const o = (await api.smartCollectionsUpdate({ id: c.id, name: trimmed || c.name, query })) as ChangeOutcome;
        shown(tv("organise.smart.updated", { name: trimmed || c.name }), o, true);
      } else {
        const o = (await api.smartCollectionsCreate({ name: trimmed, query, cloth: null, glyph: null, kind: props.ctx.kind })) as { id: number; command?: number };
        shown(tv("organise.smart.created", { name: trimmed }), o, true);
      }
      props.close();
      props.ctx.reload();
    } catch (e) {
      fail(e);
    }
  };
  const valueField = (rule: Rule, i: number) => {
    const select = (options: Array<[string, string]>) => (
      <select aria-label={t("organise.smart.value")} value={rule.value} onChange={(e) => setRule(i, { ...rule, value: e.currentTarget.value })}>
        <option value="">{t("organise.smart.choose")}</option>
        {options.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
    );
    switch (rule.kind) {
      case "favourite":
        return null;
      case "status":
        return select(STATUSES.map((s) => [s, t(`organise.smart.status.${s}`)]));
      case "min_rating":
        return select([2, 4, 6, 8, 10].map((n) => [String(n), "★".repeat(n / 2)]));
      case "tag":
        return select((facets?.tags ?? []).map((e) => [String(e.id), e.name]));
      case "author":
        return select((facets?.authors ?? []).map((e) => [String(e.id), e.name]));
      case "format":
        return select((facets?.formats ?? []).map((e) => [e.value, e.value.toUpperCase()]));
      case "language":
        return select((facets?.languages ?? []).map((e) => [e.value, e.value]));
      case "text":
        return <input aria-label={t("organise.smart.value")} value={rule.value} maxLength={500} onInput={(e) => setRule(i, { ...rule, value: e.currentTarget.value })} />;
    }
  };
  return (
    <Dialog title={t(c ? "organise.smart.edit" : "organise.smart.new")} close={props.close} wide>
      <form
        class="organize-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label class="field">
          <span>{t("organise.collection.name")}</span>
          <input value={name} maxLength={500} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <p class="hint">{t("organise.smart.allHold")}</p>
        <ul class="rules">
          {rules.map((rule, i) => (
            <li key={i} class="rule">
              <select aria-label={t("organise.smart.rule")} value={rule.kind} onChange={(e) => setRule(i, { kind: e.currentTarget.value as Rule["kind"], value: "" })}>
                {RULE_KINDS.map((k) => (
                  <option key={k} value={k}>
                    {t(`organise.smart.kinds.${k}`)}
                  </option>
                ))}
              </select>
              {valueField(rule, i)}
              <button type="button" class="icon-button flat" aria-label={t("organise.smart.removeRule")} onClick={() => setRules(rules.filter((_, j) => j !== i))}>
                <Icon name="close" />
              </button>
            </li>
          ))}
        </ul>
        <button type="button" class="pill" onClick={() => setRules([...rules, { kind: "status", value: "" }])}>
          <Icon name="add" /> {t("organise.smart.addRule")}
        </button>
        <div class="dialog-actions">
          <button type="button" class="pill" onClick={props.close}>
            {t("organise.cancel")}
          </button>
          <button type="submit" class="pill suggested" disabled={props.ctx.readOnly}>
            {t("organise.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

// Calls that set the mark of one collection run one after another, so the
// last choice is the one that stays.
const markQueue = makeQueue();
const SWATCH = { display: "inline-block", width: "16px", height: "16px", borderRadius: "50%" };
const CLOTH_COLOURS = ["#5d6670", "#6e2a2a", "#5f6f3f", "#d8cba8", "#c08a2e", "#3d3d40", "#6a3d62", "#2f7378"];

// The cloth and glyph picker of a collection. Each choice is sent at once.
function MarkDialog(props: { collection: CollectionFacet; close: () => void; ctx: OrganizeContext }): JSX.Element {
  const { api, fail } = useApp();
  const shown = useOutcome();
  const c = props.collection;
  const [mark, setMark] = useState<Mark>(() => knownMark(c.cloth, c.glyph));
  const choose = (next: Mark) => {
    setMark(next);
    markQueue(c.id, () => api.collectionsSetMark({ id: c.id, cloth: next.cloth, glyph: next.glyph }) as Promise<ChangeOutcome>)
      .then((o) => {
        if (o.command !== undefined) shown(tv("organise.mark.changed", { name: c.name }), o, true);
        props.ctx.reload();
      })
      .catch(fail);
  };
  const option = (key: string, label: string, pressed: boolean, pick: () => void, face: JSX.Element) => (
    <button type="button" key={key} class="mark-option" data-mark={key} aria-pressed={pressed} aria-label={label} title={label} disabled={props.ctx.readOnly} onClick={pick}>
      {face}
    </button>
  );
  return (
    <Dialog title={tv("organise.mark.title", { name: c.name })} close={props.close}>
      <div class="organize-form" data-testid="mark-picker">
        <fieldset class="mark-group">
          <legend>{t("organise.mark.color")}</legend>
          {option("cloth-none", t("organise.mark.none"), mark.cloth === null, () => choose({ ...mark, cloth: null }), <span class="cloth none" style={{ ...SWATCH, border: "1px dashed currentColor" }} />)}
          {CLOTHS.map((n) =>
            option(`cloth-${n}`, t(`organise.mark.cloths.${n}`), mark.cloth === n, () => choose({ ...mark, cloth: n }), <span class={`cloth cloth-${n}`} style={{ ...SWATCH, background: CLOTH_COLOURS[n - 1] }} />),
          )}
        </fieldset>
        <fieldset class="mark-group">
          <legend>{t("organise.mark.icon")}</legend>
          {option("glyph-none", t("organise.mark.none"), mark.glyph === null, () => choose({ ...mark, glyph: null }), <span class="glyph none">–</span>)}
          {GLYPHS.map((g) =>
            option(`glyph-${g}`, t(`organise.mark.glyphs.${g}`), mark.glyph === g, () => choose({ ...mark, glyph: g }), <span class={`glyph glyph-${g}`}>{t(`organise.mark.glyphs.${g}`)}</span>),
          )}
        </fieldset>
        <div class="dialog-actions">
          <button type="button" class="pill suggested" onClick={props.close}>
            {t("shell.close")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
