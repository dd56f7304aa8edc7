import { describe, expect, it } from "vitest";
import type { SpeechEvent } from "./aloud";
import { ReaderToolsDemo } from "./aloud_demo";

describe("reader tools in demo mode", () => {
  it("speaks queued sentences in order and reports them through the page hook", async () => {
    const events: SpeechEvent[] = [];
    const demo = new ReaderToolsDemo({ __taSpeech: (e) => events.push(e) }, 1);
    await demo.answer("reader_speech_queue", { sentences: [{ id: 1 }, { id: 2 }], replace: true, settings: null });
    await new Promise((r) => setTimeout(r, 30));
    expect(events.map((e) => e.kind + ("id" in e ? e.id : ""))).toEqual(["started1", "finished1", "started2", "finished2", "done"]);
  });

  it("imports, lists and removes a font, and leaves other commands alone", async () => {
    const demo = new ReaderToolsDemo({}, 1);
    const outcome = (await demo.answer("reader_font_import", { filter: "Font files" })) as { imported: unknown[] };
    expect(outcome.imported.length).toBe(1);
    expect(await demo.answer("reader_font_remove", { id: "0123456789abcdef" })).toEqual([]);
    expect(demo.answer("books_list", {})).toBeUndefined();
  });
});
