// The book reader (EPUB and FB2): one chapter at a time in a sandboxed frame,
// paged in columns or scrolled, with contents, bookmarks, highlights and the
// look settings. Scripts never run in the frame; the page reaches into it
// (same origin, blob address) to turn pages and catch links.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { t, tvWith, translations } from "../i18n/i18n";
import { api } from "../shell/api";
import { linkOfFragment, prepareChapter, type LookSettings, type PreparedChapter } from "./chapter";
import { loadPackage, resolveBookPath, type EpubPackage } from "./epub";
import { pageFetcher, textOf, type PartFetcher } from "./fetch";
import { readerAction, type ReaderAction } from "./keys";
import { isOutsideLink, openOutsideLink } from "./links";
import { reportMarkAfterPaint } from "./marks";
import { Notes } from "./notes";
import { bookFraction, parsePlaceCfi, placeCfi, placeOfFraction, type ReaderSessionInfo } from "./session";
import { readLook, stepFontSize, writeLook } from "./settings";
import { Toolbar, type Panel } from "./toolbar";
import { textBlocks } from "./aloud_page";
import { FontPicker, type FontChoice } from "./FontPicker";
import { invokeCommand, useAloud } from "./use_aloud";
import { useReading } from "./use_reading";
import { isDemo } from "../shell/api";

const LINK_POLL_MS = 150;

interface Place {
  item: number;
  within: number; // 0..1; 1 is the chapter's last page
  anchor?: string;
  block?: number; // a text block to show (the sentence read aloud)
}

export function BookView({ info, onFailure }: { info: ReaderSessionInfo; onFailure: (detail: string) => void }): JSX.Element {
  const [pkg, setPkg] = useState<EpubPackage | null>(null);
  const [place, setPlace] = useState<Place>({ item: 0, within: 0 });
  const [chapter, setChapter] = useState<PreparedChapter | null>(null);
  const [page, setPage] = useState({ at: 0, count: 1 });
  const [look, setLook] = useState<LookSettings>(() => readLook(globalThis.localStorage));
  const [panel, setPanel] = useState<Panel>(null);
  const [there, setThere] = useState(info.there);
  const [linkProblem, setLinkProblem] = useState<string | null>(null);
  const marked = useRef(false);
  const turnedAt = useRef<number | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const fetcher = useRef<PartFetcher | null>(null);
  const reading = useReading(4000);
  const sizes = useMemo(() => (pkg ? pkg.spine.map((s) => info.entries.find((e) => e.name === s.href)?.size ?? 1) : []), [pkg]);
  const [faceUrl, setFaceUrl] = useState<string | undefined>(undefined);

  useEffect(() => {
    void (async () => {
      try {
        fetcher.current = await pageFetcher(info.baseUrl, new Set(info.entries.map((e) => e.name)));
        const loaded = await loadPackage(fetcher.current);
        if (loaded.spine.length === 0) throw new Error("reader_corrupt");
        setPkg(loaded);
        const parsed = info.position ? parsePlaceCfi(info.position.cfi) : null;
        const sz = loaded.spine.map((s) => info.entries.find((e) => e.name === s.href)?.size ?? 1);
        if (parsed && parsed.item < loaded.spine.length) setPlace(parsed);
        else if (info.position) setPlace(placeOfFraction(sz, info.position.fraction));
      } catch (e) {
        onFailure(e instanceof Error && e.message.startsWith("reader_") ? e.message : "reader_corrupt");
      }
    })();
  }, []);

  // Loads the chapter of the current place whenever it or the look changes.
  useEffect(() => {
    if (!pkg || !fetcher.current) return;
    let gone = false;
    const item = pkg.spine[place.item];
    void (async () => {
      try {
        const text = textOf(await fetcher.current!(item.href, item.type));
        const prepared = await prepareChapter(text, item.href, fetcher.current!, pkg.items, look, info.frameCsp, faceUrl);
        if (gone) return prepared.release();
        setChapter((old) => {
          old?.release();
          return prepared;
        });
      } catch (e) {
        if (!gone) onFailure(e instanceof Error && e.message.startsWith("reader_") ? e.message : "reader_corrupt");
      }
    })();
    return () => {
      gone = true;
    };
  }, [pkg, place.item, look, faceUrl]);

  useEffect(() => () => chapter?.release(), []);

  // An imported font reaches the frame as a blob address: the frame may load
  // fonts from nowhere else.
  useEffect(() => {
    if (!look.fontId || isDemo()) return setFaceUrl(undefined);
    let gone = false;
    let url: string | undefined;
    void fetch(`${info.baseUrl}__tarno_font__/${encodeURIComponent(look.fontId)}`, { credentials: "omit" })
      .then((answer) => (answer.ok ? answer.blob() : Promise.reject(new Error(String(answer.status)))))
      .then((blob) => {
        if (gone) return;
        url = URL.createObjectURL(blob);
        setFaceUrl(url);
      })
      .catch(() => !gone && setFaceUrl(undefined));
    return () => {
      gone = true;
      if (url) URL.revokeObjectURL(url);
    };
  }, [look.fontId]);

  const doc = () => frame.current?.contentDocument ?? null;

  const measure = (): { count: number; width: number; height: number } => {
    const d = doc();
    const el = d?.documentElement;
    if (!el || !frame.current) return { count: 1, width: 1, height: 1 };
    const width = frame.current.clientWidth || 1;
    if (!look.paged) return { count: 1, width, height: frame.current.clientHeight || 1 };
    return { count: Math.max(1, Math.round(el.scrollWidth / width)), width, height: frame.current.clientHeight || 1 };
  };

  const report = (item: number, within: number) => {
    if (!pkg) return;
    const fraction = bookFraction(sizes, item, within);
    const cfi = placeCfi(item, within);
    reading.placeChanged({ cfi, fraction });
    if (!marked.current) {
      marked.current = true;
      reportMarkAfterPaint("first-page", info.selftest, { cfi });
    } else if (turnedAt.current !== null) {
      reportMarkAfterPaint("page-turn", info.selftest, { cfi, taskMs: performance.now() - turnedAt.current }, turnedAt.current);
    }
    turnedAt.current = null;
  };

  const showPage = (at: number) => {
    const d = doc();
    const { count, width } = measure();
    const clamped = Math.min(count - 1, Math.max(0, at));
    if (d?.documentElement && look.paged) d.documentElement.scrollLeft = clamped * width;
    setPage({ at: clamped, count });
    const within = count > 1 ? clamped / (count - 1) : 0;
    report(place.item, within);
    aloud.moved();
  };

  // Shows a text block of the current chapter (the page that holds it).
  const showBlock = (block: number): boolean => {
    const d = doc();
    const target = d ? textBlocks(d)[block] : undefined;
    if (!d || !target) return false;
    if (look.paged) {
      const width = measure().width || 1;
      showPage(Math.floor((target.getBoundingClientRect().left + d.documentElement.scrollLeft) / width));
    } else {
      target.scrollIntoView({ block: "center" });
    }
    return true;
  };

  const onFrameLoad = () => {
    const d = doc();
    if (!d) return;
    aloud.frameLoaded();
    d.addEventListener("keydown", (e) => onKey(e));
    d.addEventListener("click", (e) => onFrameClick(e));
    d.addEventListener("scroll", () => {
      if (look.paged) return;
      const el = d.documentElement;
      const within = el.scrollHeight > el.clientHeight ? el.scrollTop / (el.scrollHeight - el.clientHeight) : 0;
      report(place.item, within);
      aloud.moved();
    });
    const { count } = measure();
    if (place.block !== undefined && showBlock(place.block)) return;
    if (place.anchor) {
      const target = d.getElementById(place.anchor);
      if (target && look.paged) return showPage(Math.floor(target.getBoundingClientRect().left / (measure().width || 1)));
      if (target) target.scrollIntoView();
    }
    if (look.paged) showPage(Math.round(place.within * (count - 1)));
    else {
      const el = d.documentElement;
      el.scrollTop = place.within * (el.scrollHeight - el.clientHeight);
      report(place.item, place.within);
    }
  };

  const goItem = (item: number, within: number, anchor?: string) => {
    if (!pkg) return;
    if (item < 0 || item >= pkg.spine.length) return;
    if (item === place.item && !anchor && chapter) {
      setPlace({ item, within });
      if (look.paged) showPage(Math.round(within * (measure().count - 1)));
      return;
    }
    setPlace({ item, within, anchor });
  };

  const step = (dir: 1 | -1) => {
    turnedAt.current = performance.now();
    const d = doc();
    if (!look.paged && d) {
      const el = d.documentElement;
      const before = el.scrollTop;
      el.scrollTop += dir * el.clientHeight * 0.9;
      if (el.scrollTop !== before) return;
      return goItem(place.item + dir, dir > 0 ? 0 : 1);
    }
    const next = page.at + dir;
    if (next >= 0 && next < page.count) return showPage(next);
    goItem(place.item + dir, dir > 0 ? 0 : 1);
  };

  const aloud = useAloud({
    spine: pkg?.spine ?? null,
    fetcher: () => fetcher.current,
    item: place.item,
    frameDoc: doc,
    frameSize: () => ({ width: frame.current?.clientWidth || 1, height: frame.current?.clientHeight || 1 }),
    turnTo: (item, block) => {
      if (item === place.item && chapter && showBlock(block)) return;
      setPlace({ item, within: 0, block });
    },
    fractionOf: (item, within) => bookFraction(sizes, item, within),
  });

  reading.listening.current = aloud.narrator;
  reading.beforeClose.current = aloud.stop;

  const chooseFont = (font: FontChoice) =>
    setAndKeepLook({ ...look, font: font.family, fontId: font.kind === "imported" ? font.id : undefined });

  const setAndKeepLook = (next: LookSettings) => {
    writeLook(globalThis.localStorage, next);
    setPlace({ item: place.item, within: page.count > 1 ? page.at / (page.count - 1) : 0 });
    setLook(next);
  };

  const run = (action: ReaderAction) => {
    switch (action) {
      case "next": return step(1);
      case "previous": return step(-1);
      case "nextChapter": return goItem(place.item + 1, 0);
      case "previousChapter": return goItem(place.item - 1, 0);
      case "first": return goItem(0, 0);
      case "last": return pkg && goItem(pkg.spine.length - 1, 1);
      case "contents": return setPanel(panel === "contents" ? null : "contents");
      case "bookmark": return setPanel("notes");
      case "biggerText": return setAndKeepLook({ ...look, fontSize: stepFontSize(look.fontSize, 1) });
      case "smallerText": return setAndKeepLook({ ...look, fontSize: stepFontSize(look.fontSize, -1) });
      case "escape": return setPanel(null);
      case "close": return window.__taReaderCloseRequested?.();
      case "readAloud": return aloud.toggle();
      case "aloudNext": return aloud.step(1);
      case "aloudPrevious": return aloud.step(-1);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    const target = e.target as HTMLElement | null;
    if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
    const action = readerAction(e);
    if (!action) return;
    e.preventDefault();
    run(action);
  };
  const keyRef = useRef(onKey);
  keyRef.current = onKey;
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener("keydown", listener);
    // A click in the book moves the keyboard into the frame, where WebKit
    // runs none of our key listeners; the page takes the keyboard back to
    // its own stage (a selection made in the frame stays). Focus that left
    // the window for a dialog is left alone.
    const reclaim = () =>
      setTimeout(() => {
        if (frame.current && document.activeElement === frame.current) stage.current?.focus({ preventScroll: true });
      }, 0);
    window.addEventListener("blur", reclaim);
    return () => {
      window.removeEventListener("keydown", listener);
      window.removeEventListener("blur", reclaim);
    };
  }, []);

  const openHref = (href: string) => {
    if (!pkg) return;
    const [path, anchor] = href.split("#", 2);
    const item = pkg.spine.findIndex((s) => s.href === path);
    if (item >= 0) goItem(item, 0, anchor);
  };

  const followLink = (href: string) => {
    if (!pkg) return;
    if (isOutsideLink(href)) {
      setLinkProblem(null);
      void openOutsideLink(href, (a) => api().readerOpenExternal(a)).then(setLinkProblem);
      return;
    }
    openHref(resolveBookPath(pkg.spine[place.item].href, href));
  };
  const followRef = useRef(followLink);
  followRef.current = followLink;

  const onFrameClick = (e: MouseEvent) => {
    const link = (e.target as Element | null)?.closest?.("a[href]");
    if (!link || !chapter) return;
    e.preventDefault();
    const href = linkOfFragment(link.getAttribute("href") ?? "", chapter.links);
    if (href !== null) followLink(href);
  };

  // Where the frame's listeners do not run, a followed link shows up as the
  // frame's fragment; it is taken back at once so the same link works again.
  useEffect(() => {
    if (!chapter) return;
    const timer = setInterval(() => {
      const w = frame.current?.contentWindow;
      let hash = "";
      try {
        hash = w?.location.hash ?? "";
      } catch {
        return;
      }
      const href = linkOfFragment(hash, chapter.links);
      if (href === null) return;
      try {
        w?.history.replaceState(null, "", chapter.url);
      } catch {
        // The fragment stays; the next different link still changes it.
      }
      followRef.current(href);
    }, LINK_POLL_MS);
    return () => clearInterval(timer);
  }, [chapter]);

  const fraction = pkg ? bookFraction(sizes, place.item, page.count > 1 ? page.at / (page.count - 1) : 0) : 0;
  const currentCfi = placeCfi(place.item, page.count > 1 ? page.at / (page.count - 1) : 0);
  const excerpt = () => {
    const text = (doc()?.body?.textContent ?? "").replace(/\s+/g, " ").trim();
    const at = Math.floor((page.count > 1 ? page.at / page.count : 0) * text.length);
    return text.slice(at, at + 160);
  };
  const selection = () => {
    const text = doc()?.getSelection()?.toString().replace(/\s+/g, " ").trim() ?? "";
    return text ? { text, chapter: pkg?.toc.find((x) => x.href.split("#")[0] === pkg.spine[place.item].href)?.label ?? "" } : null;
  };

  return (
    <div class={`reader reader-book theme-${look.theme}`}>
      <Toolbar
        title={pkg?.title || info.fileName}
        panel={panel}
        setPanel={setPanel}
        look={look}
        setLook={setAndKeepLook}
        progress={fraction}
        onPrevious={() => step(-1)}
        onNext={() => step(1)}
        showLook
        aloud={aloud.bar}
        fonts={<FontPicker invoke={invokeCommand} value={look.font ?? ""} onChoose={chooseFont} />}
      />
      {aloud.notice}
      {linkProblem && (
        <div class="reader-offer" role="alert">
          <span>{linkProblem}</span>
          <button onClick={() => setLinkProblem(null)}>{t("reader.link.dismiss")}</button>
        </div>
      )}
      {there && (
        <div class="reader-offer" role="status">
          <span>{tvWith(translations, "reader.there.offer", { n: Math.round(there.fraction * 100), device: there.name })}</span>
          <button onClick={() => { goItem(placeOfFraction(sizes, there.fraction).item, placeOfFraction(sizes, there.fraction).within); setThere(undefined); }}>
            {t("reader.there.go")}
          </button>
          <button onClick={() => setThere(undefined)}>{t("reader.there.stay")}</button>
        </div>
      )}
      <div class="reader-body">
        {panel === "contents" && pkg && (
          <nav class="reader-side" aria-label={t("reader.contents.title")}>
            <h2>{t("reader.contents.title")}</h2>
            {pkg.toc.length === 0 && <p class="reader-empty">{t("reader.contents.empty")}</p>}
            <ul>
              {pkg.toc.map((entry, i) => (
                <li key={i} style={{ paddingInlineStart: `${entry.depth}em` }}>
                  <button class="reader-link" onClick={() => { openHref(entry.href); setPanel(null); }}>{entry.label || entry.href}</button>
                </li>
              ))}
            </ul>
          </nav>
        )}
        {panel === "notes" && (
          <Notes
            currentCfi={currentCfi}
            fraction={fraction}
            excerpt={excerpt}
            selection={selection}
            open={(cfi) => {
              const p = parsePlaceCfi(cfi);
              if (p) goItem(p.item, p.within);
            }}
          />
        )}
        <div class="reader-stage" ref={stage} tabIndex={-1}>
          <button class="reader-edge prev" aria-label={t("reader.toolbar.previous")} onClick={() => step(-1)} />
          {chapter ? (
            <iframe
              ref={frame}
              class="reader-frame"
              title={t("reader.frame")}
              sandbox="allow-same-origin"
              src={chapter.url}
              onLoad={onFrameLoad}
            />
          ) : (
            <p class="reader-loading">{t("reader.loading")}</p>
          )}
          <button class="reader-edge next" aria-label={t("reader.toolbar.next")} onClick={() => step(1)} />
        </div>
      </div>
      <footer class="reader-status">
        <span>{pkg?.spine.length ? tvWith(translations, "reader.status.chapter", { n: place.item + 1, total: pkg.spine.length }) : ""}</span>
        <span>{look.paged ? tvWith(translations, "reader.status.page", { n: page.at + 1, total: page.count }) : ""}</span>
      </footer>
    </div>
  );
}
