// The page start draws its first frame without waiting for the typefaces.
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadFonts } from "./fonts";
import { startPage } from "./start";

interface AddedFace {
  family: string;
  display: string | undefined;
}

// A document, font set and FontFace whose loads never finish (or fail), so
// that anything that waits for them would never resolve.
function stubPage(load: () => Promise<unknown>): AddedFace[] {
  const added: AddedFace[] = [];
  const root = { setAttribute: () => undefined, removeAttribute: () => undefined, addEventListener: () => undefined, lang: "" };
  vi.stubGlobal("document", {
    documentElement: root,
    addEventListener: () => undefined,
    querySelectorAll: () => [],
    getSelection: () => null,
    fonts: { add: (face: { family: string; display?: string }) => added.push({ family: face.family, display: face.display }) },
  });
  vi.stubGlobal(
    "FontFace",
    class {
      constructor(public family: string, _source: string, public descriptors: { display?: string }) {}
      get display() {
        return this.descriptors.display;
      }
      load() {
        return load();
      }
    },
  );
  vi.stubGlobal("window", { addEventListener: () => undefined });
  vi.stubGlobal("location", { search: "" });
  vi.stubGlobal("navigator", { platform: "Linux x86_64", userAgent: "", languages: ["en-GB"] });
  return added;
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("page start", () => {
  it.each([
    ["never finish", () => new Promise(() => undefined)],
    ["fail", () => Promise.reject(new Error("unreadable"))],
  ])("resolves at once when the typefaces %s, every face added as swap", async (_name, load) => {
    vi.useFakeTimers();
    const added = stubPage(load);
    const page = await startPage();
    expect(page.prefs).toBeDefined();
    expect(added.length).toBe(7);
    expect(new Set(added.map((f) => f.family))).toEqual(new Set(["Instrument Sans", "Inter", "Literata"]));
    expect(added.every((f) => f.display === "swap")).toBe(true);
  });

  it("ends the wait for typefaces at the limit when a face never loads", async () => {
    vi.useFakeTimers();
    stubPage(() => new Promise(() => undefined));
    let done = false;
    void loadFonts(2000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});
