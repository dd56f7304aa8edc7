import { describe, expect, it } from "vitest";
import {
  bestSystemVoice, emptyVoiceList, errorMessageKey, installSpeechHook, ReadAloudDriver, readAloudVoiceChoice,
  readVoiceSettings, Sentence, SentenceSource, SpeechCalls, VoiceList,
} from "./aloud";

const flush = () => new Promise((r) => setTimeout(r, 0));

function book(sections: string[][]): SentenceSource {
  return {
    sectionCount: () => sections.length,
    sentences: async (n: number): Promise<Sentence[]> => {
      if (sections[n][0] === "!unreadable") throw new Error("bad");
      return sections[n].map((text, i) => ({ location: `epubcfi(/6/${n * 2 + 2}!/4/${i})`, text, lang: "en" }));
    },
    sectionOf: (loc: string) => (Number(/\/6\/(\d+)/.exec(loc)?.[1] ?? 2) - 2) / 2,
    atOrAfter: (a: string, b: string) => a >= b,
    onScreen: () => true,
  };
}

function setup(sections: string[][], answers: unknown[] = []) {
  const batches: { ids: number[]; replace: boolean }[] = [];
  const controls: Record<string, unknown>[] = [];
  const said: string[] = [];
  const calls: SpeechCalls = {
    queue: async (args) => {
      batches.push({ ids: args.sentences.map((s) => s.id), replace: args.replace });
      return answers.length ? answers.shift() : null;
    },
    control: async (c) => {
      controls.push(c);
      return null;
    },
  };
  const marks: (string | null)[] = [];
  const driver = new ReadAloudDriver(book(sections), calls, {
    mark: (l) => marks.push(l), turnTo: () => undefined, changed: () => undefined, said: (m) => said.push(m),
  }, () => ({ speed: 1 }));
  return { driver, batches, controls, said, marks };
}

const many = (n: number, prefix = "s") => Array.from({ length: n }, (_, i) => `${prefix}${i}.`);

describe("read-aloud driver", () => {
  it("queues at most 40 ahead, replaces only the first batch, refills after started", async () => {
    const t = setup([many(30), many(30)]);
    await t.driver.start("epubcfi(/6/2!/4/0)");
    await flush();
    expect(t.batches.map((b) => b.ids.length)).toEqual([40]);
    expect(t.batches[0].replace).toBe(true);
    expect(t.batches[0].ids[0]).toBe(1);
    t.driver.heard({ kind: "started", id: 1 }); // 39 ahead: nothing
    await flush();
    expect(t.batches.length).toBe(1);
    t.driver.heard({ kind: "started", id: 25 }); // 15 ahead: refill up to 40
    await flush();
    await flush();
    expect(t.batches.length).toBe(2);
    expect(t.batches[1].replace).toBe(false);
    expect(t.batches[1].ids[0]).toBe(41);
    expect(t.batches[1].ids.length).toBe(20);
  });

  it("takes a refused batch back and sends the same ids after a finished event", async () => {
    const t = setup([many(5)], ["queue_full"]);
    await t.driver.start("epubcfi(/6/2!/4/0)");
    await flush();
    expect(t.batches.length).toBe(1);
    t.driver.heard({ kind: "done" }); // still waiting for room
    await flush();
    expect(t.batches.length).toBe(1);
    t.driver.heard({ kind: "finished", id: 99 });
    await flush();
    expect(t.batches.length).toBe(2);
    expect(t.batches[1].ids).toEqual(t.batches[0].ids);
  });

  it("sends a sentence over 50,000 characters alone, and stops at the end of the book", async () => {
    const t = setup([["x".repeat(60_000), "short."]]);
    await t.driver.start("epubcfi(/6/2!/4/0)");
    await flush();
    await flush();
    expect(t.batches.map((b) => b.ids.length)).toEqual([1, 1]);
    t.driver.heard({ kind: "done" });
    expect(t.driver.state).toBe("off");
    expect(t.controls).toEqual([{ kind: "stop" }]);
  });

  it("stops on an error, says its message, and ignores events of an earlier run", async () => {
    const t = setup([many(3)]);
    await t.driver.start("epubcfi(/6/2!/4/0)");
    t.driver.heard({ kind: "error", id: 1, code: "no_output" });
    expect(t.driver.state).toBe("off");
    expect(t.said).toEqual(["v.err.no_output"]);
    t.driver.heard({ kind: "started", id: 1 });
    expect(t.driver.place).toBeUndefined();
    expect(errorMessageKey("weird")).toBe("v.err.engine");
  });

  it("answers other than null or queue_full stop reading; unreadable sections are skipped", async () => {
    const t = setup([["!unreadable"], many(2)], ["too_long"]);
    await t.driver.start("epubcfi(/6/2!/4/0)");
    await flush();
    expect(t.said).toEqual(["v.unreadable", "v.err.too_long"]);
    expect(t.driver.state).toBe("off");
  });

  it("toggles pause and resume, and reaches the driver through the page hook", async () => {
    const t = setup([many(3)]);
    const win: { __taSpeech?: (e: never) => void } = {};
    const remove = installSpeechHook(win as never, t.driver);
    t.driver.toggle(() => "epubcfi(/6/2!/4/0)");
    await flush();
    t.driver.toggle(() => "");
    expect(t.driver.state).toBe("paused");
    t.driver.toggle(() => "");
    expect(t.controls).toEqual([{ kind: "pause" }, { kind: "resume" }]);
    (win.__taSpeech as unknown as (e: unknown) => void)({ kind: "stopped" });
    expect(t.driver.state).toBe("off");
    remove();
    expect(win.__taSpeech).toBeUndefined();
  });
});

describe("voice settings and choice", () => {
  it("reads stored settings with defaults for invalid members", () => {
    expect(readVoiceSettings("not json")).toMatchObject({ kind: "system", speed: 1, narrator: "F1", kokoroJaNarrator: "jf_alpha" });
    const s = readVoiceSettings(JSON.stringify({ kind: "tarno", speed: 2.74, voices: { en: "kokoro", EN: "tarno", de: "x" }, narrator: "M3" }));
    expect(s).toMatchObject({ kind: "tarno", speed: 2, voices: { en: "kokoro" }, narrator: "M3" });
    expect(readVoiceSettings(JSON.stringify({ speed: 0.1234 })).speed).toBe(0.5);
  });

  const list = (over: Partial<VoiceList>): VoiceList => ({ ...emptyVoiceList(""), error: null, ...over });

  it("falls back to the system voice when tarno cannot read the book's language", () => {
    const voices = list({
      tarno: ["de", "fr"], tarnoLanguages: ["de", "fr"],
      voices: [
        { id: "a", name: "A", lang: "en-GB", quality: "default" },
        { id: "b", name: "B", lang: "en-US", quality: "enhanced" },
        { id: "c", name: "C", lang: "en", quality: "default" },
      ],
    });
    const s = readVoiceSettings(JSON.stringify({ kind: "tarno" }));
    const choice = readAloudVoiceChoice(voices, s, "en", "de-DE");
    expect(choice).toMatchObject({ kind: "system", voice: "c", noVoice: false, sayFallback: true });
    expect(readAloudVoiceChoice(voices, s, "de", "en").voice).toBe("tarno/F1/de,fr");
    expect(readAloudVoiceChoice(voices, s, "ja", "en").noVoice).toBe(true);
    expect(bestSystemVoice(voices, "en-US", "en")?.id).toBe("b");
  });
});
