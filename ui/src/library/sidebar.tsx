// The sidebar: the space switcher (books, comics), the library sections with
// their totals, and the groups of the facets (collections, authors, series,
// tags, formats, languages, missing) with their counts. Choosing an entry
// sets the list's filter.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { formatNumber, languageName, t, translations } from "../i18n/i18n";
import { Icon } from "../shell/icons";
import type { BookFilter, BookKind, FacetsReply, MissingPart } from "../shell/types";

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
}): JSX.Element {
  const f = props.facets;
  const totals = f?.totals;
  const number = (n: number | undefined) => (n === undefined ? "" : formatNumber(translations.language, n));
  const item = (id: string, icon: string, label: string, count: number | undefined, choice: Omit<SidebarChoice, "id">) => (
    <li key={id}>
      <button
        class={props.choice.id === id ? "row selected" : "row"}
        aria-current={props.choice.id === id ? "true" : undefined}
        onClick={() => props.choose({ id, ...choice })}
      >
        <Icon name={icon} />
        <span class="row-label">{label}</span>
        <span class="count">{number(count)}</span>
      </button>
    </li>
  );
  const sections = (
    <ul class="nav">
      {item("all", "book", t(props.kind === "comic" ? "sidebar.sections.allComics" : "sidebar.sections.all"), totals?.all, {})}
      {item("reading", "reading", t("sidebar.sections.reading"), totals?.reading, { filters: [{ kind: "status", value: "reading" }] })}
      {item("unread", "book", t("sidebar.sections.unread"), totals?.unread, { filters: [{ kind: "status", value: "unread" }] })}
      {item("finished", "check", t("sidebar.sections.finished"), totals?.finished, { filters: [{ kind: "status", value: "finished" }] })}
      {item("setAside", "pause", t("sidebar.sections.setAside"), totals?.setAside, { filters: [{ kind: "status", value: "set_aside" }] })}
      {item("favourites", "heart", t("sidebar.sections.favourites"), totals?.favourites, { filters: [{ kind: "favourite" }] })}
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
        {f && f.collections.length > 0 && (
          <Group title={t("sidebar.groups.collections")}>
            {f.collections.map((c) =>
              item(`collection:${c.id}`, "collection", c.name, c.count, {
                filters: c.smart ? (c.query?.filters ?? []) : [{ kind: "collection", value: c.id }],
              }),
            )}
          </Group>
        )}
        {f && <FacetGroup title={t("sidebar.groups.authors")} entries={f.authors.map((a) => ({ id: `author:${a.id}`, label: a.name, count: a.count, filter: { kind: "author", value: a.id } }))} icon="people" {...props} />}
        {f && <FacetGroup title={t("sidebar.groups.series")} entries={f.series.map((a) => ({ id: `series:${a.id}`, label: a.name, count: a.count, filter: { kind: "series", value: a.id } }))} icon="layers" {...props} />}
        {f && <FacetGroup title={t("sidebar.groups.tags")} entries={f.tags.map((a) => ({ id: `tag:${a.id}`, label: a.name, count: a.count, filter: { kind: "tag", value: a.id } }))} icon="tag" {...props} />}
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
}

// A long facet list shows a page of entries at a time.
function FacetGroup(props: {
  title: string;
  entries: Entry[];
  icon: string;
  choice: SidebarChoice;
  choose: (c: SidebarChoice) => void;
  collapsed?: boolean;
}): JSX.Element | null {
  const [shown, setShown] = useState(props.collapsed ? GROUP_PAGE : 8);
  if (props.entries.length === 0) return null;
  const rest = props.entries.length - shown;
  return (
    <Group title={props.title} collapsed={props.collapsed || props.entries.length > 400}>
      {props.entries.slice(0, shown).map((e) => (
        <li key={e.id}>
          <button
            class={props.choice.id === e.id ? "row selected" : "row"}
            aria-current={props.choice.id === e.id ? "true" : undefined}
            onClick={() => props.choose({ id: e.id, filters: [e.filter] })}
          >
            <Icon name={props.icon} />
            <span class="row-label">{e.label}</span>
            <span class="count">{formatNumber(translations.language, e.count)}</span>
          </button>
        </li>
      ))}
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
