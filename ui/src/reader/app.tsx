// The reader window's root: asks `reader_session` what to show and hands it
// to the book, comic or PDF view, or shows why the book did not open.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { errorText, t, translations } from "../i18n/i18n";
import { api } from "../shell/api";
import type { UiError } from "../shell/bridge";
import { BookView } from "./book_view";
import { ComicView } from "./comic_view";
import { FailureView } from "./failure_view";
import { PdfView } from "./pdf_view";
import type { ReaderSessionInfo } from "./session";

export function ReaderApp(): JSX.Element {
  const [info, setInfo] = useState<ReaderSessionInfo | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    api()
      .readerSession({})
      .then(
        (s) => {
          const session = s as ReaderSessionInfo;
          setInfo(session);
          document.title = session.fileName;
        },
        (e: UiError) => setProblem(errorText(translations, e)),
      );
  }, []);

  const failed = (detail: string) =>
    setInfo((s) => (s ? { ...s, failure: { code: "invalid_request", message: `reader.${detail.slice(7)}`, detail } } : s));

  if (problem)
    return (
      <div class="reader reader-failed">
        <section class="reader-card" role="alert"><p>{problem}</p></section>
      </div>
    );
  if (!info) return <p class="reader-loading">{t("reader.loading")}</p>;
  if (info.failure) return <FailureView failure={info.failure} format={info.format} fileName={info.fileName} />;
  if (info.format === "cbz" && info.comic) return <ComicView info={info} comic={info.comic} onFailure={failed} />;
  if (info.format === "pdf") return <PdfView info={info} onFailure={failed} />;
  return <BookView info={info} onFailure={failed} />;
}
