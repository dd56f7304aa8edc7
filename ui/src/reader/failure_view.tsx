// A book that could not be opened: the reason in the user's language.
import type { JSX } from "preact";
import { errorText, t, tvWith, translations } from "../i18n/i18n";
import type { ReaderFailure, ReaderFormat } from "./session";

export function FailureView({ failure, format, fileName }: { failure: ReaderFailure; format: ReaderFormat; fileName: string }): JSX.Element {
  return (
    <div class="reader reader-failed">
      <section class="reader-card" role="alert">
        <h1>{tvWith(translations, "reader.failed.title", { format: t(`reader.format.${format}`) })}</h1>
        <p class="reader-file">{fileName}</p>
        <p>{errorText(translations, { code: failure.code as never, message: failure.message, detail: failure.detail })}</p>
      </section>
    </div>
  );
}
