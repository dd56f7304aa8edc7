// The comic reader: one page at a time, right to left when the comic reads
// so (the user may switch; the choice is kept per book and written to the
// library), a guided mode that steps through the panels of each page, and
// the finished mark when the reader turns past the last page.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { t, tvWith, translations } from "../i18n/i18n";
import { api, isDemo } from "../shell/api";
import { readerAction } from "./keys";
import { reportMarkAfterPaint } from "./marks";
import { Notes } from "./notes";
import type { FetchLike } from "./pdf_source";
import { PartError, failureOfStatus, mediaTypeOf, nextVolume, parsePlaceCfi, partUrl, placeCfi, type ComicInfo, type ReaderSessionInfo } from "./session";
import { storeComicRtl, storedComicRtl } from "./settings";
import { Toolbar, type Panel } from "./toolbar";
import { useReading } from "./use_reading";

type Box = [number, number, number, number];

export function comicPageFraction(page: number, count: number): number {
  return count > 1 ? page / (count - 1) : 1;
}

// Scale and offset (in percent of the page) that fill the view with a panel.
export function panelTransform(box: Box): { scale: number; x: number; y: number } {
  const [l, tp, r, b] = box.map((v) => (Number.isFinite(v) ? v : 0));
  const w = Math.max(0.05, r - l);
  const h = Math.max(0.05, b - tp);
  const scale = Math.min(4, 1 / Math.max(w, h));
  return { scale, x: -(l + w / 2 - 0.5) * 100, y: -(tp + h / 2 - 0.5) * 100 };
}

// The page image as a blob address: the window's policy lets images come
// only from the page itself, blobs and data, so the page is fetched from the
// book's address and handed over as a blob.
function useComicPage(baseUrl: string, page: number, onFailure: (detail: string) => void): string | undefined {
  const [url, setUrl] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (isDemo()) return;
    let gone = false;
    let made: string | undefined;
    fetchComicPage(baseUrl, page)
      .then((blob) => {
        if (gone) return;
        made = URL.createObjectURL(blob);
        setUrl(made);
      })
      .catch((e: unknown) => !gone && onFailure(e instanceof PartError ? e.detail : "reader_corrupt"));
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [page]);
  return url;
}

export async function fetchComicPage(baseUrl: string, page: number, fetcher: FetchLike = fetch): Promise<Blob> {
  let answer: Response;
  try {
    answer = await fetcher(partUrl(baseUrl, `page/${page}`), { credentials: "omit", cache: "no-store" });
  } catch {
    throw new PartError("reader_corrupt");
  }
  if (!answer.ok) throw new PartError(failureOfStatus(answer.status));
  if (!mediaTypeOf(answer.headers.get("content-type")).startsWith("image/")) throw new PartError("reader_corrupt");
  return answer.blob();
}

export function ComicView({ info, comic, onFailure }: { info: ReaderSessionInfo; comic: ComicInfo; onFailure: (detail: string) => void }): JSX.Element {
  const count = comic.pages.length;
  const start = info.position ? parsePlaceCfi(info.position.cfi)?.item ?? 0 : comic.frontCover ?? 0;
  const [page, setPage] = useState(Math.min(Math.max(0, start), Math.max(0, count - 1)));
  const [rtl, setRtl] = useState(() => storedComicRtl(globalThis.localStorage, info.bookKey) ?? comic.isRtl);
  const [guided, setGuided] = useState(false);
  const [panels, setPanels] = useState<Box[]>([]);
  const [panelAt, setPanelAt] = useState(0);
  const [panel, setPanel] = useState<Panel>(null);
  const [demoPages, setDemoPages] = useState<((n: number) => string) | null>(null);
  const reading = useReading(3500);
  const finished = useRef(false);
  const marked = useRef(false);

  useEffect(() => {
    if (isDemo()) void import("../demo/reader_book").then((m) => setDemoPages(() => m.demoComicPage));
  }, []);

  useEffect(() => {
    reading.placeChanged({ cfi: placeCfi(page, 0), fraction: comicPageFraction(page, count) });
    setPanels([]);
    setPanelAt(0);
    if (!guided) return;
    let gone = false;
    api()
      .readerComicPanels({ pageIndex: page, rtl, sessionId: null })
      .then((list) => !gone && setPanels(list as Box[]), () => !gone && setPanels([]));
    return () => {
      gone = true;
    };
  }, [page, guided, rtl]);

  const turn = (dir: 1 | -1) => {
    if (guided && panels.length > 0) {
      const next = panelAt + dir;
      if (next >= 0 && next < panels.length) return setPanelAt(next);
    }
    const next = page + dir;
    if (next >= count) {
      if (!finished.current) {
        finished.current = true;
        reading.placeChanged({ cfi: placeCfi(count - 1, 0), fraction: 1 });
        void reading.saveNow().then(() => api().readerComicMarkFinished({}).catch(() => undefined));
      }
      return;
    }
    if (next >= 0) setPage(next);
  };

  // The chosen volume opens in a window of its own; this one then saves and closes.
  const openVolume = (id: number) => {
    void api()
      .readerComicOpenSibling({ bookId: id })
      .then(() => window.__taReaderCloseRequested?.())
      .catch(() => undefined);
  };
  const following = nextVolume(comic.siblingVolumes, comic.bookId);

  const switchDirection = () => {
    const next = !rtl;
    setRtl(next);
    storeComicRtl(globalThis.localStorage, info.bookKey, next);
    void api().readerComicSetRtl({ rtl: next, bookId: comic.bookId ?? null }).catch(() => undefined);
  };

  const keyRef = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyRef.current = (e: KeyboardEvent) => {
    const action = readerAction(e, rtl);
    if (!action) return;
    e.preventDefault();
    if (action === "next" || action === "nextChapter") turn(1);
    else if (action === "previous" || action === "previousChapter") turn(-1);
    else if (action === "first") setPage(0);
    else if (action === "last") setPage(count - 1);
    else if (action === "escape") setPanel(null);
    else if (action === "bookmark") setPanel("notes");
    else if (action === "close") window.__taReaderCloseRequested?.();
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const shown = useComicPage(info.baseUrl, page, onFailure);
  const src = isDemo() ? demoPages?.(page) : shown;
  const zoom = guided && panels[panelAt] ? panelTransform(panels[panelAt]) : null;
  const left = () => turn(rtl ? 1 : -1);
  const right = () => turn(rtl ? -1 : 1);

  return (
    <div class="reader reader-comic" dir="ltr">
      <Toolbar
        title={info.fileName}
        panel={panel}
        setPanel={setPanel}
        progress={comicPageFraction(page, count)}
        onPrevious={left}
        onNext={right}
        showContents={false}
        extra={
          <>
            <button aria-pressed={rtl} class={rtl ? "on" : ""} onClick={switchDirection}>
              {rtl ? t("reader.comic.rtl") : t("reader.comic.ltr")}
            </button>
            <button aria-pressed={guided} class={guided ? "on" : ""} onClick={() => setGuided(!guided)}>
              {t("reader.comic.guided")}
            </button>
            {comic.siblingVolumes && comic.siblingVolumes.length > 1 && (
              <select
                class="reader-volumes"
                aria-label={tvWith(translations, "reader.comic.volumes", { series: comic.seriesName ?? "" })}
                value={String(comic.bookId ?? "")}
                onChange={(e) => openVolume(Number((e.target as HTMLSelectElement).value))}
              >
                {comic.siblingVolumes.map((v) => (
                  <option key={v.id} value={String(v.id)}>
                    {v.seriesIndex != null ? `${v.seriesIndex} · ${v.title}` : v.title}
                  </option>
                ))}
              </select>
            )}
          </>
        }
      />
      <div class="reader-body">
        {panel === "notes" && (
          <Notes
            currentCfi={placeCfi(page, 0)}
            fraction={comicPageFraction(page, count)}
            excerpt={() => tvWith(translations, "reader.status.page", { n: page + 1, total: count })}
            open={(cfi) => {
              const p = parsePlaceCfi(cfi);
              if (p && p.item < count) setPage(p.item);
            }}
          />
        )}
        <div class="reader-stage comic-stage">
          <button class="reader-edge prev" aria-label={t("reader.toolbar.previous")} onClick={left} />
          <div class="comic-page">
            {src && <img
              onLoad={() => {
                if (marked.current) return;
                marked.current = true;
                reportMarkAfterPaint("first-page", info.selftest, { cfi: placeCfi(page, 0) });
              }}
              alt={tvWith(translations, "reader.status.page", { n: page + 1, total: count })}
              src={src}
              style={zoom ? { transform: `scale(${zoom.scale}) translate(${zoom.x}%, ${zoom.y}%)` } : undefined}
            />}
          </div>
          <button class="reader-edge next" aria-label={t("reader.toolbar.next")} onClick={right} />
        </div>
      </div>
      <footer class="reader-status">
        <span>{tvWith(translations, "reader.status.page", { n: page + 1, total: count })}</span>
        <span>{guided && panels.length > 0 ? tvWith(translations, "reader.comic.panel", { n: panelAt + 1, total: panels.length }) : ""}</span>
        {page === count - 1 && following && (
          <button class="reader-next-volume" onClick={() => openVolume(following.id)}>
            {tvWith(translations, "reader.comic.nextVolume", { title: following.title })}
          </button>
        )}
      </footer>
    </div>
  );
}
