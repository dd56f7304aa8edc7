import { beforeAll, describe, expect, it } from "vitest";
import { translations } from "../i18n/i18n";
import { UiError } from "../shell/bridge";
import { isOutsideLink, openOutsideLink, type LinkPrompt } from "./links";

const readerTables = import.meta.glob<{ link: Record<string, string> }>("../../locales/*/reader.json", { eager: true, import: "default" });

describe("outside links", () => {
  beforeAll(() => translations.init());

  it("tells links out of the book from links within it", () => {
    const cases: Array<[string, boolean]> = [
      ["https://example.org/", true],
      ["  HTTP://example.org/", true],
      ["mailto:a@example.org", true],
      ["javascript:alert(1)", true],
      ["chapter2.xhtml#note", false],
      ["../text/one.xhtml", false],
      ["#top", false],
      ["", false],
    ];
    for (const [href, outside] of cases) expect(isOutsideLink(href), href).toBe(outside);
  });

  it("hands the link and the translated prompt to the back end", async () => {
    const calls: Array<{ url: string; prompt: LinkPrompt }> = [];
    expect(await openOutsideLink(" https://example.org/a ", async (a) => calls.push(a))).toBeNull();
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe("https://example.org/a");
    expect(calls[0].prompt).toEqual({
      title: "Open link?",
      message: "This link leads out of the book to a web page. Open it in your web browser?",
      openLabel: "Open",
      cancelLabel: "Cancel",
    });
  });

  it("answers a text to show when the back end refuses", async () => {
    const refused = await openOutsideLink("mailto:x@example.org", async () => {
      throw new UiError("invalid_request", "link refused", "reader_link_refused");
    });
    expect(refused).toBe("Only web links (http and https) can be opened.");
  });

  // The back end shows only texts of 1 to 200 characters without control
  // characters, and refuses a prompt whose two answers read the same.
  it("has prompt texts the dialog accepts in every language", () => {
    expect(Object.keys(readerTables).length).toBe(9);
    for (const [file, table] of Object.entries(readerTables)) {
      const { title, message, open, cancel } = table.link;
      for (const text of [title, message, open, cancel]) {
        expect(text.trim().length, file).toBeGreaterThan(0);
        expect(text.trim().length, file).toBeLessThanOrEqual(200);
        expect(/[\u0000-\u001f\u007f-\u009f]/.test(text), file).toBe(false);
      }
      expect(open.trim(), file).not.toBe(cancel.trim());
    }
  });
});
