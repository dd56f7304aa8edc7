import { describe, expect, it, vi } from "vitest";
import { ActivityClock } from "./activity";
import { makeCloser, withLimit } from "./close";
import { comicPageFraction, panelTransform } from "./comic_view";
import { resolveBookPath } from "./epub";
import { readerAction } from "./keys";
import { pdfVersion } from "./pdf_source";
import {
  bookFraction,
  nextVolume,
  failureOfStatus,
  mediaTypeOf,
  parsePlaceCfi,
  partUrl,
  placeCfi,
  placeOfFraction,
  typeAccepted,
} from "./session";
import { readLook, stepFontSize, storedComicRtl } from "./settings";

describe("book parts", () => {
  it("encodes each path segment and keeps the slashes", () => {
    expect(partUrl("tabook://localhost/ab/", "OEBPS/Text/chapter one#?.xhtml")).toBe(
      "tabook://localhost/ab/OEBPS/Text/chapter%20one%23%3F.xhtml",
    );
  });

  it.each([
    [413, "reader_too_large"],
    [403, "reader_forbidden"],
    [404, "reader_corrupt"],
    [500, "reader_corrupt"],
  ])("status %i counts as %s", (status, detail) => expect(failureOfStatus(status)).toBe(detail));

  it("checks answer types against the manifest, else the early list", () => {
    expect(mediaTypeOf(" Application/XHTML+xml ; charset=utf-8")).toBe("application/xhtml+xml");
    expect(typeAccepted("application/oebps-package+xml", undefined)).toBe(true);
    expect(typeAccepted("image/png", undefined)).toBe(false);
    expect(typeAccepted("image/png; q=1", "image/png")).toBe(true);
    expect(typeAccepted("text/html", "application/xhtml+xml")).toBe(false);
    expect(typeAccepted(null, undefined)).toBe(false);
  });

  it("resolves references against the document's folder", () => {
    expect(resolveBookPath("OEBPS/text/ch1.xhtml", "../img/a%20b.png")).toBe("OEBPS/img/a b.png");
    expect(resolveBookPath("OEBPS/nav.xhtml", "text/two.xhtml#s2")).toBe("OEBPS/text/two.xhtml#s2");
    expect(resolveBookPath("OEBPS/text/ch1.xhtml", "#note")).toBe("OEBPS/text/ch1.xhtml#note");
    expect(resolveBookPath("a.xhtml", "../../../etc/passwd")).toBe("etc/passwd");
  });
});

describe("places", () => {
  it("writes places the back end accepts and reads them back", () => {
    const cfi = placeCfi(4, 0.25);
    expect(cfi.startsWith("epubcfi(") && cfi.endsWith(")")).toBe(true);
    expect(parsePlaceCfi(cfi)).toEqual({ item: 4, within: 0.25 });
    expect(parsePlaceCfi(placeCfi(0, 7))).toEqual({ item: 0, within: 1 });
    expect(parsePlaceCfi(placeCfi(0, Number.NaN))).toEqual({ item: 0, within: 0 });
  });

  it.each(["epubcfi(/6/3!/4:0)", "epubcfi(/6/0!/4:0)", "epubcfi(/4/2!/4:0)", "nonsense", "epubcfi(/6/2!/4:0"])(
    "refuses a foreign locator %s",
    (cfi) => expect(parsePlaceCfi(cfi)).toBeNull(),
  );

  it("weights chapters by size both ways", () => {
    const sizes = [100, 300, 0];
    expect(bookFraction(sizes, 0, 0)).toBe(0);
    expect(bookFraction(sizes, 1, 0.5)).toBeCloseTo(250 / 401);
    expect(bookFraction(sizes, 2, 1)).toBe(1);
    const back = placeOfFraction(sizes, 250 / 401);
    expect(back.item).toBe(1);
    expect(back.within).toBeCloseTo(0.5);
    expect(placeOfFraction(sizes, 5)).toEqual({ item: 2, within: 1 });
    expect(placeOfFraction([], 0.5)).toEqual({ item: 0, within: 0 });
  });

  it("finds the next volume of a series", () => {
    const volumes = [{ id: 4, title: "a" }, { id: 9, title: "b" }];
    expect(nextVolume(volumes, 4)?.id).toBe(9);
    expect(nextVolume(volumes, 9)).toBeUndefined();
    expect(nextVolume(volumes, 5)).toBeUndefined();
    expect(nextVolume(undefined, 4)).toBeUndefined();
  });

  it("gives a one-page comic the fraction 1", () => {
    expect(comicPageFraction(0, 1)).toBe(1);
    expect(comicPageFraction(2, 5)).toBe(0.5);
  });
});

describe("reading time", () => {
  const active = (now: number) => ({ visible: true, lastInput: now, now, listening: false });

  it("sends reading time every 60 seconds of activity", () => {
    const clock = new ActivityClock();
    const sent = [];
    for (let i = 0; i < 12; i++) sent.push(...clock.tick(active(i * 5000)));
    expect(sent).toEqual([{ kind: "read", seconds: 60, narrator: null }]);
  });

  it("counts nothing while hidden or idle for more than 120 seconds", () => {
    const clock = new ActivityClock();
    clock.tick({ visible: false, lastInput: 0, now: 0, listening: false });
    clock.tick({ visible: true, lastInput: 0, now: 121_000, listening: false });
    expect(clock.flush()).toEqual([]);
  });

  it("flushes sums of 10 seconds or more and keeps the narrator of listening", () => {
    const clock = new ActivityClock();
    clock.tick(active(0));
    clock.tick({ visible: true, lastInput: 0, now: 0, listening: true, voice: "Anna" });
    clock.tick({ visible: true, lastInput: 0, now: 0, listening: true });
    expect(clock.flush()).toEqual([{ kind: "listen", seconds: 10, narrator: "Anna" }]);
  });
});

describe("keys", () => {
  it.each([
    [{ key: "ArrowRight" }, false, "next"],
    [{ key: "ArrowRight" }, true, "previous"],
    [{ key: "ArrowLeft" }, true, "next"],
    [{ key: " ", shiftKey: true }, false, "previous"],
    [{ key: "b", ctrlKey: true }, false, "bookmark"],
    [{ key: "=", metaKey: true }, false, "biggerText"],
    [{ key: "]" }, false, "nextChapter"],
    [{ key: "w", ctrlKey: true }, false, "close"],
    [{ key: "ArrowRight", altKey: true }, false, null],
    [{ key: "x", ctrlKey: true }, false, null],
  ])("%o (rtl %s) is %s", (input, rtl, action) => expect(readerAction(input, rtl)).toBe(action));
});

describe("closing", () => {
  it("closes once however often it is asked", async () => {
    const close = vi.fn().mockResolvedValue(null);
    const closer = makeCloser(() => Promise.resolve(), close, 4000);
    await Promise.all([closer(), closer()]);
    await closer();
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("lets the next request try again when the close failed", async () => {
    const close = vi.fn().mockRejectedValueOnce(new Error("no")).mockResolvedValue(null);
    const closer = makeCloser(() => Promise.resolve(), close, 4000);
    await closer();
    await closer();
    expect(close).toHaveBeenCalledTimes(2);
  });

  it("does not wait for a save longer than its limit", async () => {
    vi.useFakeTimers();
    let done = false;
    const waiting = withLimit(new Promise(() => undefined), 3500).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(3499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(done).toBe(true);
    vi.useRealTimers();
  });
});

describe("settings", () => {
  const store = (value: string | null) => ({ getItem: () => value });

  it("takes only valid stored values", () => {
    expect(readLook(store('{"fontSize":135,"theme":"sepia","paged":false}'))).toEqual({ fontSize: 135, theme: "sepia", paged: false });
    expect(readLook(store('{"fontSize":133,"theme":"neon","paged":"yes"}'))).toEqual({ fontSize: 100, theme: "light", paged: true });
    expect(readLook(store("{broken"))).toEqual({ fontSize: 100, theme: "light", paged: true });
    expect(readLook(undefined).fontSize).toBe(100);
  });

  it("steps text sizes within the list", () => {
    expect(stepFontSize(100, 1)).toBe(110);
    expect(stepFontSize(200, 1)).toBe(200);
    expect(stepFontSize(80, -1)).toBe(80);
    expect(stepFontSize(97, -1)).toBe(90);
  });

  it("reads the stored comic direction", () => {
    expect(storedComicRtl(store("1"), "k")).toBe(true);
    expect(storedComicRtl(store("0"), "k")).toBe(false);
    expect(storedComicRtl(store("yes"), "k")).toBeUndefined();
  });
});

describe("comic panels and PDF", () => {
  it("fills the view with a panel", () => {
    const whole = panelTransform([0, 0, 1, 1]);
    expect(whole).toEqual({ scale: 1, x: -0, y: -0 });
    const quarter = panelTransform([0.5, 0.5, 1, 1]);
    expect(quarter.scale).toBe(2);
    expect(quarter.x).toBeCloseTo(-25);
    expect(panelTransform([0.2, 0.2, 0.2, 0.2]).scale).toBe(4);
    expect(Number.isFinite(panelTransform([Number.NaN, 0, 1, 1]).scale)).toBe(true);
  });

  it("reads the PDF version from its first bytes", () => {
    expect(pdfVersion("%PDF-1.7\n%âãÏÓ")).toBe("1.7");
    expect(pdfVersion("garbage")).toBeNull();
  });
});
