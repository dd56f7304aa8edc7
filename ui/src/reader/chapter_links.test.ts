import { describe, expect, it } from "vitest";
import { LINK_MARK, linkOfFragment, markLinks } from "./chapter";

// Just enough of a document for markLinks: anchors with attributes.
function fakeDoc(hrefs: Array<string | null>) {
  const anchors = hrefs.map((href) => {
    const attrs = new Map<string, string>(href === null ? [] : [["href", href]]);
    return { getAttribute: (k: string) => attrs.get(k) ?? null, setAttribute: (k: string, v: string) => void attrs.set(k, v) };
  });
  return { doc: { getElementsByTagNameNS: () => anchors } as unknown as Document, anchors };
}

describe("chapter links", () => {
  it("swaps every link for a numbered stand-in and keeps the originals", () => {
    const { doc, anchors } = fakeDoc(["https://example.org/", null, "two.xhtml#n1", "#top"]);
    const links = markLinks(doc);
    expect(links).toEqual(["https://example.org/", "two.xhtml#n1", "#top"]);
    expect(anchors.map((a) => a.getAttribute("href"))).toEqual([`${LINK_MARK}0`, null, `${LINK_MARK}1`, `${LINK_MARK}2`]);
    for (let i = 0; i < links.length; i++) expect(linkOfFragment(`${LINK_MARK}${i}`, links)).toBe(links[i]);
  });

  it("ignores fragments that are no stand-in of this chapter", () => {
    const links = ["a.xhtml"];
    for (const hash of ["", "#", "#top", `${LINK_MARK}`, `${LINK_MARK}1`, `${LINK_MARK}-1`, `${LINK_MARK}0x`, `${LINK_MARK}99999999`])
      expect(linkOfFragment(hash, links), hash).toBeNull();
  });
});
