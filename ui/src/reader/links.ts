// Links in a book that lead out of it. The page never follows them: it hands
// each one to the back end, which asks the user in a native dialog (with the
// page's translated texts) and opens only web links in the browser.
import { errorText, t, translations } from "../i18n/i18n";
import type { UiError } from "../shell/bridge";

// True for a link with a scheme of its own ("https:", "mailto:"), which the
// book cannot resolve to one of its parts.
export function isOutsideLink(href: string): boolean {
  return /^[a-z][a-z0-9+.-]*:/i.test(href.trim());
}

export interface LinkPrompt {
  title: string;
  message: string;
  openLabel: string;
  cancelLabel: string;
}

export function linkPrompt(): LinkPrompt {
  return {
    title: t("reader.link.title"),
    message: t("reader.link.message"),
    openLabel: t("reader.link.open"),
    cancelLabel: t("reader.link.cancel"),
  };
}

export type OpenExternal = (args: { url: string; prompt: LinkPrompt }) => Promise<unknown>;

// Asks the back end to open the link; answers the text to show when that
// failed (a refused link, a wrong call), or null.
export async function openOutsideLink(href: string, open: OpenExternal): Promise<string | null> {
  try {
    await open({ url: href.trim(), prompt: linkPrompt() });
    return null;
  } catch (e) {
    return errorText(translations, e as UiError);
  }
}
