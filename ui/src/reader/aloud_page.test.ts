import { describe, expect, it } from "vitest";
import { parseSpot, splitSentences, spotAtOrAfter, spotLocation } from "./aloud_page";
import { readerStyle } from "./chapter";
import { readLook } from "./settings";

describe("sentence locations", () => {
  it("round-trip and refuse what they did not make", () => {
    const spot = { item: 2, block: 7, offset: 41 };
    expect(spotLocation(spot)).toBe("epubcfi(/6/6!/4/16:41)");
    expect(parseSpot(spotLocation(spot))).toEqual(spot);
    for (const bad of ["", "epubcfi(/6/3!/4/2:0)", "epubcfi(/6/4!/4/1:0)", "epubcfi(/6/4!/4:10)", "epubcfi(/6/4!/4/2:x)"])
      expect(parseSpot(bad), bad).toBeNull();
  });

  it("compare by chapter, then block, then offset", () => {
    const at = (item: number, block: number, offset: number) => spotLocation({ item, block, offset });
    const cases: [string, string, boolean][] = [
      [at(1, 0, 0), at(0, 9, 99), true],
      [at(0, 9, 99), at(1, 0, 0), false],
      [at(1, 3, 0), at(1, 2, 50), true],
      [at(1, 3, 5), at(1, 3, 5), true],
      [at(1, 3, 4), at(1, 3, 5), false],
      ["nonsense", at(0, 0, 0), false],
    ];
    for (const [a, b, want] of cases) expect(spotAtOrAfter(a, b), `${a} >= ${b}`).toBe(want);
  });
});

describe("sentences of a text block", () => {
  it("keep their offsets in the block's own text", () => {
    const text = "  The mill stood still.  Nobody knew why! Did they?\n";
    const got = splitSentences(text, "en");
    expect(got.map((s) => s.text)).toEqual(["The mill stood still.", "Nobody knew why!", "Did they?"]);
    for (const s of got) expect(text.slice(s.offset, s.offset + s.text.length)).toBe(s.text);
  });

  it("drop blank text and survive an unknown language tag", () => {
    expect(splitSentences("   \n ", "en")).toEqual([]);
    expect(splitSentences("One. Two.", "not a tag!").map((s) => s.text)).toEqual(["One.", "Two."]);
  });
});

describe("the chosen reading font", () => {
  it("is kept with the look and checked when read back", () => {
    const store = (v: unknown) => ({ getItem: () => JSON.stringify(v) });
    expect(readLook(store({ font: "Noto Serif" })).font).toBe("Noto Serif");
    expect(readLook(store({ font: "Demo", fontId: "0123456789abcdef" })).fontId).toBe("0123456789abcdef");
    expect(readLook(store({ font: "Demo", fontId: "../../etc" })).fontId).toBeUndefined();
    for (const bad of [42, "", "   ", "x".repeat(201)]) expect(readLook(store({ font: bad })).font).toBeUndefined();
  });

  it("is applied to the chapter's text, with an imported face and a quoted name", () => {
    const look = { fontSize: 100, theme: "light" as const, paged: true };
    expect(readerStyle(look)).not.toContain("@font-face");
    const style = readerStyle({ ...look, font: 'Odd "Name"\n' }, "blob:x/1");
    expect(style).toContain('@font-face{font-family:"Odd \\"Name\\"";src:url("blob:x/1");}');
    expect(style).toContain('body,body *{font-family:"Odd \\"Name\\"",serif !important;}');
    expect(readerStyle({ ...look, font: "sans-serif" })).toContain("font-family:sans-serif !important");
  });
});

describe("read-aloud keys", () => {
  it("toggle by the physical R key and step with the reading direction", async () => {
    const { readerAction } = await import("./keys");
    const cases: [Parameters<typeof readerAction>[0], boolean, string | null][] = [
      [{ key: "R", code: "KeyR", ctrlKey: true, shiftKey: true }, false, "readAloud"],
      [{ key: "К", code: "KeyR", metaKey: true, shiftKey: true }, false, "readAloud"],
      [{ key: "r", code: "KeyR", ctrlKey: true, shiftKey: true, altKey: true }, false, null],
      [{ key: "ArrowRight", ctrlKey: true, shiftKey: true }, false, "aloudNext"],
      [{ key: "ArrowLeft", ctrlKey: true, shiftKey: true }, false, "aloudPrevious"],
      [{ key: "ArrowRight", ctrlKey: true, shiftKey: true }, true, "aloudPrevious"],
      [{ key: "ArrowRight" }, false, "next"],
    ];
    for (const [input, rtl, want] of cases) expect(readerAction(input, rtl), JSON.stringify(input)).toBe(want);
  });
});
