// A PDF in the reader window: this build draws no PDF pages, so the view
// reads the file's opening bytes through the service's byte ranges and shows
// what the file is (version, size), keeping the window's bookmarks and close
// behaviour like any other book.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { formatNumber, t, tvWith, translations } from "../i18n/i18n";
import { isDemo } from "../shell/api";
import { readerAction } from "./keys";
import { Notes } from "./notes";
import { partUrl, type ReaderSessionInfo } from "./session";
import { Toolbar, type Panel } from "./toolbar";
import { useReading } from "./use_reading";

// "1.7" from the leading bytes of a PDF; null when they are no PDF header.
export function pdfVersion(head: string): string | null {
  const m = /%PDF-(\d\.\d)/.exec(head.slice(0, 1024));
  return m ? m[1] : null;
}

export function PdfView({ info, onFailure }: { info: ReaderSessionInfo; onFailure: (d: string) => void }): JSX.Element {
  const [version, setVersion] = useState<string | null>(null);
  const [panel, setPanel] = useState<Panel>(null);
  useReading(4000);
  useEffect(() => {
    const listener = (e: KeyboardEvent) => {
      const action = readerAction(e);
      if (action === "close") window.__taReaderCloseRequested?.();
      else if (action === "escape" || action === "bookmark") setPanel(action === "bookmark" ? "notes" : null);
    };
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);
  const size = info.entries[0]?.size ?? 0;

  useEffect(() => {
    if (isDemo()) return setVersion("1.7");
    fetch(partUrl(info.baseUrl, "book.pdf"), { headers: { Range: "bytes=0-1023" }, credentials: "omit", cache: "no-store" })
      .then(async (r) => {
        if (!r.ok) throw new Error(r.status === 413 ? "reader_too_large" : r.status === 403 ? "reader_forbidden" : "reader_corrupt");
        const v = pdfVersion(new TextDecoder("latin1").decode(await r.arrayBuffer()));
        if (!v) throw new Error("reader_corrupt");
        setVersion(v);
      })
      .catch((e: Error) => onFailure(e.message.startsWith("reader_") ? e.message : "reader_corrupt"));
  }, []);

  return (
    <div class="reader reader-pdf">
      <Toolbar title={info.fileName} panel={panel} setPanel={setPanel} progress={0} onPrevious={() => undefined} onNext={() => undefined} showContents={false} />
      <div class="reader-body">
        {panel === "notes" && <Notes currentCfi="epubcfi(/6/2!/4:0)" fraction={0} excerpt={() => ""} open={() => undefined} />}
        <div class="reader-stage">
          <section class="reader-card">
            <h2>{info.fileName}</h2>
            <p>
              {tvWith(translations, "reader.pdf.facts", {
                version: version ?? "…",
                size: formatNumber(translations.language, size / 1_000_000, 1),
              })}
            </p>
            <p class="reader-empty">{t("reader.pdf.noPages")}</p>
          </section>
        </div>
      </div>
    </div>
  );
}
