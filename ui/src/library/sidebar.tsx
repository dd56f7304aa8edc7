// The sidebar: the space switcher (books, comics), the library sections with
// their totals, and the groups of the facets (collections, authors, series,
// tags, formats, languages, missing) with their counts. Choosing an entry
// sets the list's filter.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { formatNumber, languageName, t, translations, tv } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookFilter, BookKind, FacetEntry, FacetsReply, MissingPart } from "../shell/types";
import type { OrganizeTarget } from "./organize_dialogs";
import { useStatsTitle } from "./stats_page";

export interface SidebarChoice {
  id: string;
  trash?: boolean;
  filters?: BookFilter[];
}

const GROUP_PAGE = 40;

export function Sidebar(props: {
  kind: BookKind;
  setKind: (k: BookKind) => void;
  facets: FacetsReply | undefined;
  choice: SidebarChoice;
  choose: (c: SidebarChoice) => void;
  // Opens the actions of a tag, author, series or collection; none when read-only.
  organize?: (target: OrganizeTarget) => void;
  newCollection?: (smart: boolean) => void;
}): JSX.Element {
  const f = props.facets;
  const organize = props.organize;
  const totals = f?.totals;
  const statsTitle = useStatsTitle();
  const number = (n: number | undefined) => (n === undefined ? "" : formatNumber(translations.language, n));
  const rowButton = (id: string, icon: string, label: string, count: number | undefined, choice: Omit<SidebarChoice, "id">) => (
      <button
        class={props.choice.id === id ? "row selected" : "row"}
        aria-current={props.choice.id === id ? "true" : undefined}
        onClick={() => props.choose({ id, ...choice })}
      >
        <Icon name={icon} />
        <span class="row-label">{label}</span>
        <span class="count">{number(count)}</span>
      </button>
  );
  const item = (id: string, icon: string, label: string, count: number | undefined, choice: Omit<SidebarChoice, "id">) => (
    <li key={id}>{rowButton(id, icon, label, count, choice)}</li>
  );
  const sections = (
    <ul class="nav">
      {item("all", "book", t(props.kind === "comic" ? "sidebar.sections.allComics" : "sidebar.sections.all"), totals?.all, {})}
      {item("reading", "reading", t("sidebar.sections.reading"), totals?.reading, { filters: [{ kind: "status", value: "reading" }] })}
      {item("unread", "book", t("sidebar.sections.unread"), totals?.unread, { filters: [{ kind: "status", value: "unread" }] })}
      {item("finished", "check", t("sidebar.sections.finished"), totals?.finished, { filters: [{ kind: "status", value: "finished" }] })}
      {item("setAside", "pause", t("sidebar.sections.setAside"), totals?.setAside, { filters: [{ kind: "status", value: "set_aside" }] })}
      {item("favourites", "heart", t("sidebar.sections.favourites"), totals?.favourites, { filters: [{ kind: "favourite" }] })}
      {item("stats", "layers", statsTitle, undefined, {})}
      {f && f.duplicates > 0 && item("duplicates", "copy", t("sidebar.sections.duplicates"), f.duplicates, { filters: [{ kind: "duplicates" }] })}
      {item("trash", "trash", t("sidebar.sections.trash"), totals?.trash, { trash: true })}
    </ul>
  );
  return (
    <nav class="sidebar" aria-label={t("sidebar.label")}>
      <div class="sidebar-header">
        <div class="segmented" role="tablist" aria-label={t("sidebar.label")}>
          {(["book", "comic"] as const).map((k) => (
            <button
              key={k}
              role="tab"
              aria-selected={props.kind === k}
              class={props.kind === k ? "active" : ""}
              onClick={() => {
                props.setKind(k);
                props.choose({ id: "all" });
              }}
            >
              {t(`sidebar.spaces.${k}`)}
              <span class="count">{number(k === "book" ? totals?.booksTotal : totals?.comicsTotal)}</span>
            </button>
          ))}
        </div>
      </div>
      <div class="sidebar-scroll">
        {sections}
        {f && (f.collections.length > 0 || props.newCollection) && (
          <Group title={t("sidebar.groups.collections")}>
            {f.collections.map((c) => (
              <Actionable key={`collection:${c.id}`} label={c.name} open={organize && (() => organize({ type: "collection", entry: c }))}>
                {rowButton(`collection:${c.id}`, c.smart ? "search" : "collection", c.name, c.count, {
                  filters: c.smart ? (c.query?.filters ?? []) : [{ kind: "collection", value: c.id }],
                })}
              </Actionable>
            ))}
            {props.newCollection && (
              <li class="new-collection">
                <button class="row more" onClick={() => props.newCollection?.(false)}>
                  <Icon name="add" /> {t("organise.collection.new")}
                </button>
                <button class="row more" onClick={() => props.newCollection?.(true)}>
                  <Icon name="add" /> {t("organise.smart.new")}
                </button>
              </li>
            )}
          </Group>
        )}
        {f && <FacetGroup title={t("sidebar.groups.authors")} entries={f.authors.map((a) => ({ id: `author:${a.id}`, label: a.name, count: a.count, filter: { kind: "author", value: a.id }, entry: a }))} icon="people" target="author" {...props} />}
        {f && <FacetGroup title={t("sidebar.groups.series")} entries={f.series.map((a) => ({ id: `series:${a.id}`, label: a.name, count: a.count, filter: { kind: "series", value: a.id }, entry: a }))} icon="layers" target="series" {...props} />}
        {f && <FacetGroup title={t("sidebar.groups.tags")} entries={f.tags.map((a) => ({ id: `tag:${a.id}`, label: a.name, count: a.count, filter: { kind: "tag", value: a.id }, entry: a }))} icon="tag" target="tag" {...props} />}
        {f && <FacetGroup title={t("sidebar.groups.formats")} entries={f.formats.map((a) => ({ id: `format:${a.value}`, label: a.value.toUpperCase(), count: a.count, filter: { kind: "format", value: a.value } }))} icon="file" {...props} />}
        {f && <FacetGroup title={t("sidebar.groups.languages")} entries={f.languages.map((a) => ({ id: `language:${a.value}`, label: languageName(translations.language, a.value), count: a.count, filter: { kind: "language", value: a.value } }))} icon="globe" {...props} />}
        {f && (
          <FacetGroup
            title={t("sidebar.groups.missing")}
            entries={(Object.keys(f.missing) as MissingPart[])
              .filter((m) => f.missing[m] > 0)
              .map((m) => ({ id: `missing:${m}`, label: t(`sidebar.missing.${m}`), count: f.missing[m], filter: { kind: "missing", value: m } }))}
            icon="warning"
            collapsed
            {...props}
          />
        )}
      </div>
    </nav>
  );
}


function Group(props: { title: string; children: preact.ComponentChildren; collapsed?: boolean }): JSX.Element {
  const [open, setOpen] = useState(!props.collapsed);
  return (
    <section class="group">
      <h2>
        <button class="group-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span class={open ? "chev open" : "chev"}>
            <Icon name="chevron" />
          </span>
          {props.title}
        </button>
      </h2>
      {open && <ul class="nav">{props.children}</ul>}
    </section>
  );
}

interface Entry {
  id: string;
  label: string;
  count: number;
  filter: BookFilter;
  entry?: FacetEntry;
}

// A sidebar row with an actions button beside it (and the context menu key).
function Actionable(props: { label: string; open?: () => void; children: preact.ComponentChildren }): JSX.Element {
  if (!props.open) return <li>{props.children}</li>;
  const open = props.open;
  return (
    <li
      class="actionable"
      onContextMenu={(e) => {
        e.preventDefault();
        open();
      }}
    >
      {props.children}
      <button class="row-actions icon-button flat small" aria-label={tv("organise.menu.label", { name: props.label })} onClick={open}>
        <Icon name="settings" />
      </button>
    </li>
  );
}

// A long facet list shows a page of entries at a time.
function FacetGroup(props: {
  title: string;
  entries: Entry[];
  icon: string;
  choice: SidebarChoice;
  choose: (c: SidebarChoice) => void;
  collapsed?: boolean;
  target?: "author" | "series" | "tag";
  organize?: (target: OrganizeTarget) => void;
}): JSX.Element | null {
  const [shown, setShown] = useState(props.collapsed ? GROUP_PAGE : 8);
  if (props.entries.length === 0) return null;
  const rest = props.entries.length - shown;
  return (
    <Group title={props.title} collapsed={props.collapsed || props.entries.length > 400}>
      {props.entries.slice(0, shown).map((e) => {
        const organize = props.organize;
        const target = props.target;
        const open = organize && target && e.entry ? () => organize({ type: target, entry: e.entry as FacetEntry }) : undefined;
        return (
          <Actionable key={e.id} label={e.label} open={open}>
            <button
              class={props.choice.id === e.id ? "row selected" : "row"}
              aria-current={props.choice.id === e.id ? "true" : undefined}
              onClick={() => props.choose({ id: e.id, filters: [e.filter] })}
            >
              <Icon name={props.icon} />
              <span class="row-label">{e.label}</span>
              <span class="count">{formatNumber(translations.language, e.count)}</span>
            </button>
          </Actionable>
        );
      })}
      {rest > 0 && (
        <li>
          <button class="row more" onClick={() => setShown(shown + GROUP_PAGE)}>
            {t("sidebar.showMore", { count: Math.min(rest, GROUP_PAGE) })}
          </button>
        </li>
      )}
    </Group>
  );
}
