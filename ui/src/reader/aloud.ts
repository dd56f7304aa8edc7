// The reader page's read-aloud driver: it cuts the open book into batches of
// sentences for the back end ("reader_speech_queue"), steers playback
// ("reader_speech_control"), follows the progress events the back end calls
// `window.__taSpeech` with, marks the spoken sentence and turns pages with it.
// Also the stored voice settings and the choice of engine and voice for a
// book's language.
//
// Usage (in the reader page, once the book has opened; not for PDF or comics):
//   const driver = new ReadAloudDriver(source, { queue, control }, hooks, () => currentSpeechSettings());
//   installSpeechHook(window, driver);            // events reach driver.heard()
//   driver.toggle(() => view.firstVisibleLocation());
// `queue` and `control` wrap the bridge: (args) => invoke("reader_speech_queue", args), etc.

export type AloudState = "off" | "playing" | "paused";

export interface Sentence {
  location: string; // an EPUB CFI
  text: string;
  lang: string;
}

export interface SentenceSource {
  sectionCount(): number;
  // Rejects when the section cannot be read.
  sentences(section: number): Promise<Sentence[]>;
  // The section a location lies in.
  sectionOf(location: string): number;
  // True when `a` starts at or after `b`.
  atOrAfter(a: string, b: string): boolean;
  onScreen(location: string): boolean;
}

export interface SpeechCalls {
  queue(args: { sentences: { id: number; text: string; lang: string }[]; replace: boolean; settings: SpeechSettings | null }): Promise<unknown>;
  control(control: Record<string, unknown>): Promise<unknown>;
}

export interface SpeechSettings {
  speed: number;
  voice?: string;
}

export interface DriverHooks {
  mark(location: string | null): void;
  turnTo(location: string): void;
  changed(): void;
  // A message key ("v.unreadable", "v.err.engine", …) or a no-voice request.
  said(message: string, lang?: string): void;
}

export type SpeechEvent =
  | { kind: "started"; id: number }
  | { kind: "finished"; id: number }
  | { kind: "done" }
  | { kind: "error"; id: number | null; code: string }
  | { kind: "stopped" };

interface Entry {
  location: string;
  section: number;
  share: number;
  lang: string;
}

interface Cursor {
  section: number;
  list: Sentence[];
  index: number;
  before: number; // characters of the section before `index`
  total: number; // characters of the section
}

const AHEAD_MAX = 40;
const REFILL_BELOW = 20;
const BATCH_CHARS = 50_000;
const KEEP_BEHIND = 32;

const ERROR_WORDS = new Set(["unavailable", "lost", "timed_out", "engine", "no_output", "too_long", "command", "tarno_stopped"]);

// The message key of an error word; "no_voice" is handled by the caller.
export function errorMessageKey(word: string): string {
  return `v.err.${ERROR_WORDS.has(word) ? word : "engine"}`;
}

export class ReadAloudDriver {
  state: AloudState = "off";
  follows = true;
  private run = 0;
  private map = new Map<number, Entry>();
  private nextId = 1;
  private firstId = 1;
  private current: number | null = null;
  private cursor: Cursor | null = null;
  private atEnd = false;
  private busy = false;
  private waitingRoom = false;
  private replace = true;
  private fetched = new Map<number, Promise<Sentence[] | null>>();

  constructor(
    private source: SentenceSource,
    private calls: SpeechCalls,
    private hooks: DriverHooks,
    private settings: () => SpeechSettings,
  ) {}

  get active(): boolean {
    return this.state !== "off";
  }

  get place(): Entry | undefined {
    return this.current === null ? undefined : this.map.get(this.current);
  }

  async start(place: string): Promise<void> {
    const run = this.newRun();
    this.state = "playing";
    this.follows = true;
    this.hooks.changed();
    let section = this.source.sectionOf(place);
    for (; section < this.source.sectionCount(); section++) {
      const list = await this.fetch(section);
      if (run !== this.run) return;
      if (!list || list.length === 0) continue;
      let index = 0;
      if (section === this.source.sectionOf(place)) {
        index = list.findIndex((s) => this.source.atOrAfter(s.location, place));
        if (index < 0) continue;
      }
      const total = list.reduce((n, s) => n + s.text.length, 0);
      const before = list.slice(0, index).reduce((n, s) => n + s.text.length, 0);
      this.cursor = { section, list, index, before, total };
      void this.fetch(section + 1);
      await this.queue();
      return;
    }
    this.stop();
  }

  toggle(place: () => string): void {
    if (this.state === "off") {
      void this.start(place());
      return;
    }
    const pausing = this.state === "playing";
    this.state = pausing ? "paused" : "playing";
    this.hooks.changed();
    const run = this.run;
    this.calls.control({ kind: pausing ? "pause" : "resume" }).catch(() => {
      if (run !== this.run) return;
      this.state = pausing ? "playing" : "paused";
      this.hooks.changed();
      this.hooks.said(errorMessageKey("command"));
    });
  }

  stop(): void {
    const was = this.state;
    this.newRun();
    this.state = "off";
    if (was !== "off") this.calls.control({ kind: "stop" }).catch(() => undefined);
    this.hooks.mark(null);
    this.hooks.changed();
  }

  step(direction: 1 | -1): void {
    if (this.state === "off") return;
    this.calls.control({ kind: direction > 0 ? "next" : "previous" }).catch(() => undefined);
    if (this.state === "paused" && this.current !== null) {
      const neighbour = this.map.get(this.current + direction);
      if (neighbour) {
        this.current += direction;
        this.hooks.mark(neighbour.location);
      }
    }
  }

  setSpeed(value: number): void {
    if (this.state !== "off") this.calls.control({ kind: "speed", value }).catch(() => undefined);
  }

  setVoice(id: string | null): void {
    if (this.state !== "off") this.calls.control({ kind: "voice", id }).catch(() => undefined);
  }

  looked(): void {
    const place = this.place;
    this.follows = !place || this.source.onScreen(place.location);
    this.hooks.changed();
  }

  goThere(): void {
    this.follows = true;
    const place = this.place;
    if (place) this.hooks.turnTo(place.location);
    this.hooks.changed();
  }

  heard(event: SpeechEvent): void {
    if (this.state === "off") return;
    switch (event.kind) {
      case "started": {
        const entry = this.map.get(event.id);
        if (!entry) return;
        this.current = event.id;
        for (const id of [...this.map.keys()]) if (id < event.id - KEEP_BEHIND) this.map.delete(id);
        this.hooks.mark(entry.location);
        if (this.follows && !this.source.onScreen(entry.location)) this.hooks.turnTo(entry.location);
        void this.queue();
        return;
      }
      case "finished":
        if (this.waitingRoom) {
          this.waitingRoom = false;
          void this.queue();
        }
        return;
      case "done":
        if (this.atEnd && this.remainingInCursor() === 0) this.stop();
        else void this.queue();
        return;
      case "error": {
        const lang = event.id !== null ? this.map.get(event.id)?.lang : undefined;
        this.stop();
        this.hooks.said(event.code === "no_voice" ? "no_voice" : errorMessageKey(event.code), lang);
        return;
      }
      case "stopped":
        this.stop();
        return;
    }
  }

  private newRun(): number {
    this.run++;
    this.map.clear();
    this.firstId = this.nextId;
    this.current = null;
    this.cursor = null;
    this.atEnd = false;
    this.busy = false;
    this.waitingRoom = false;
    this.replace = true;
    this.fetched.clear();
    return this.run;
  }

  private fetch(section: number): Promise<Sentence[] | null> {
    if (section >= this.source.sectionCount()) return Promise.resolve(null);
    let p = this.fetched.get(section);
    if (!p) {
      const run = this.run;
      p = this.source.sentences(section).then(
        (list) => list,
        () => {
          if (run === this.run) this.hooks.said("v.unreadable");
          return [];
        },
      );
      this.fetched.set(section, p);
    }
    return p;
  }

  private remainingInCursor(): number {
    return this.cursor ? this.cursor.list.length - this.cursor.index : 0;
  }

  private ahead(): number {
    const last = this.nextId - 1;
    return last - (this.current ?? this.firstId - 1);
  }

  // Moves the cursor to the next section with sentences; false at the end.
  private async advance(run: number): Promise<boolean> {
    while (this.cursor && this.cursor.index >= this.cursor.list.length) {
      const section = this.cursor.section + 1;
      if (section >= this.source.sectionCount()) {
        this.atEnd = true;
        return false;
      }
      const list = (await this.fetch(section)) ?? [];
      if (run !== this.run) return false;
      void this.fetch(section + 1);
      this.cursor = { section, list, index: 0, before: 0, total: list.reduce((n, s) => n + s.text.length, 0) };
    }
    return !!this.cursor;
  }

  private async queue(): Promise<void> {
    if (this.busy || this.waitingRoom || this.atEnd || !this.cursor) return;
    const ahead = this.ahead();
    if (this.current !== null && ahead >= REFILL_BELOW) return;
    const run = this.run;
    this.busy = true;
    const saved = { ...this.cursor, atEnd: this.atEnd, nextId: this.nextId, current: this.current };
    const batch: { id: number; text: string; lang: string }[] = [];
    let chars = 0;
    while (ahead + batch.length < AHEAD_MAX) {
      if (!(await this.advance(run))) break;
      const c = this.cursor!;
      const s = c.list[c.index];
      if (batch.length > 0 && chars + s.text.length > BATCH_CHARS) break;
      const id = this.nextId++;
      this.map.set(id, { location: s.location, section: c.section, share: c.total ? c.before / c.total : 0, lang: s.lang });
      batch.push({ id, text: s.text, lang: s.lang });
      chars += s.text.length;
      c.before += s.text.length;
      c.index++;
    }
    if (run !== this.run) return;
    if (batch.length === 0) {
      this.busy = false;
      return;
    }
    if (this.current === null) {
      this.current = batch[0].id;
      this.hooks.mark(this.map.get(batch[0].id)!.location);
    }
    let answer: unknown;
    try {
      answer = await this.calls.queue({ sentences: batch, replace: this.replace, settings: this.settings() });
    } catch {
      answer = "command";
    }
    if (run !== this.run) return;
    this.busy = false;
    if (answer === "queue_full") {
      for (const b of batch) this.map.delete(b.id);
      this.nextId = saved.nextId;
      this.cursor = { section: saved.section, list: saved.list, index: saved.index, before: saved.before, total: saved.total };
      this.atEnd = saved.atEnd;
      if (this.current !== null && batch.some((b) => b.id === this.current)) this.current = saved.current;
      this.waitingRoom = true;
      return;
    }
    if (answer !== null && answer !== undefined) {
      this.stop();
      const word = String(answer);
      this.hooks.said(word === "no_voice" ? "no_voice" : errorMessageKey(word));
      return;
    }
    this.replace = false;
    void this.queue();
  }
}

// Sends every `window.__taSpeech` call to the driver. Returns the uninstall.
export function installSpeechHook(target: { __taSpeech?: (event: SpeechEvent) => void }, driver: ReadAloudDriver): () => void {
  target.__taSpeech = (event) => driver.heard(event);
  return () => {
    delete target.__taSpeech;
  };
}

// ---- stored voice settings ----

export const VOICE_SETTINGS_KEY = "tarnobooks.reader.voice";
export type EngineKind = "system" | "tarno" | "kokoro" | "mirel";
const KINDS: EngineKind[] = ["system", "tarno", "kokoro", "mirel"];
const TARNO_NARRATORS = ["F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"];
const MIREL_NARRATORS = ["nina", "sofia", "aliya", "maya", "omar", "jon", "bob", "sam"];
const KOKORO_NARRATORS = ["af_heart", "af_bella", "am_michael", "am_fenrir", "bf_emma", "bm_george"];
const KOKORO_JA_NARRATORS = ["jf_alpha", "jm_kumo"];

export interface ReaderVoiceSettings {
  kind: EngineKind;
  speed: number;
  voices: Record<string, EngineKind>;
  narrator: string;
  mirelNarrator: string;
  kokoroNarrator: string;
  kokoroJaNarrator: string;
}

function pick(value: unknown, allowed: readonly string[], fallback: string): string {
  return typeof value === "string" && allowed.includes(value) ? value : fallback;
}

export function readVoiceSettings(text: string | null): ReaderVoiceSettings {
  let raw: Record<string, unknown> = {};
  try {
    const parsed: unknown = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) raw = parsed as Record<string, unknown>;
  } catch {
    raw = {};
  }
  const speed = typeof raw.speed === "number" && Number.isFinite(raw.speed) ? Math.round(Math.min(2, Math.max(0.5, raw.speed)) * 10) / 10 : 1;
  const voices: Record<string, EngineKind> = {};
  if (raw.voices && typeof raw.voices === "object" && !Array.isArray(raw.voices)) {
    for (const [lang, kind] of Object.entries(raw.voices as Record<string, unknown>)) {
      if (/^[a-z]{2,3}$/.test(lang) && typeof kind === "string" && (KINDS as string[]).includes(kind)) voices[lang] = kind as EngineKind;
    }
  }
  return {
    kind: pick(raw.kind, KINDS, "system") as EngineKind,
    speed,
    voices,
    narrator: pick(raw.narrator, TARNO_NARRATORS, "F1"),
    mirelNarrator: pick(raw.mirelNarrator, MIREL_NARRATORS, "nina"),
    kokoroNarrator: pick(raw.kokoroNarrator, KOKORO_NARRATORS, "af_heart"),
    kokoroJaNarrator: pick(raw.kokoroJaNarrator, KOKORO_JA_NARRATORS, "jf_alpha"),
  };
}

// ---- voice choice ----

export interface SystemVoice {
  id: string;
  name: string;
  lang: string;
  quality: "default" | "enhanced" | "premium";
}

export interface VoiceList {
  voices: SystemVoice[];
  tarno: string[];
  tarnoLanguages: string[];
  tarnoSlow: boolean;
  mirel: string[];
  mirelLanguages: string[];
  mirelSlow: boolean;
  kokoro: string[];
  kokoroLanguages: string[];
  kokoroSlow: boolean;
  error: string | null;
  [key: string]: unknown;
}

// The empty list a failed voices call is replaced with.
export function emptyVoiceList(error: string): VoiceList {
  return {
    voices: [], tarno: [], tarnoLanguages: [], tarnoSlow: false, mirel: [], mirelLanguages: [], mirelSlow: false,
    kokoro: [], kokoroLanguages: [], kokoroSlow: false, error,
  };
}

export function baseLang(tag: string): string {
  return tag.split(/[-_]/)[0].trim().toLowerCase();
}

const QUALITY = { default: 0, enhanced: 1, premium: 2 } as const;

export function bestSystemVoice(list: VoiceList, lang: string, uiLang: string): SystemVoice | undefined {
  const wanted = lang.replace(/_/g, "-").toLowerCase();
  const region = uiLang.replace(/_/g, "-").split("-")[1]?.toLowerCase();
  let best: SystemVoice | undefined;
  let bestScore = -1;
  for (const v of list.voices) {
    if (baseLang(v.lang) !== baseLang(lang)) continue;
    const tag = v.lang.replace(/_/g, "-").toLowerCase();
    let score = 100 * (QUALITY[v.quality] ?? 0);
    if (tag === wanted) score += 1000;
    if (region && tag === `${baseLang(lang)}-${region}`) score += 10;
    if (v.id.startsWith("com.apple.voice.")) score += 1;
    if (score > bestScore) {
      best = v;
      bestScore = score;
    }
  }
  return best;
}

export interface VoiceChoice {
  kind: EngineKind;
  voice: string | null;
  noVoice: boolean;
  sayFallback: boolean;
  saySlow: boolean;
  sayMirelFallback: boolean;
  sayMirelSlow: boolean;
  sayKokoroSlow: boolean;
}

export function readAloudVoiceChoice(list: VoiceList, s: ReaderVoiceSettings, bookLang: string | undefined, uiLang: string): VoiceChoice {
  const L = bookLang && bookLang.trim() ? bookLang : uiLang;
  const bl = baseLang(L);
  const reads = (k: Exclude<EngineKind, "system">) => (list[k] as string[]) ?? [];
  const ready = (k: EngineKind, x: string) => k === "system" || reads(k).includes(baseLang(x));
  const fallback = (x: string): EngineKind => {
    switch (s.kind) {
      case "kokoro":
        if (reads("kokoro").includes("en") || reads("kokoro").includes("ja"))
          return (["kokoro", "mirel", "tarno"] as const).find((k) => ready(k, x)) ?? "system";
        return "system";
      case "tarno":
        return ready("tarno", x) ? "tarno" : "system";
      case "mirel":
        if (ready("mirel", x)) return "mirel";
        if (reads("mirel").includes("en") && ready("tarno", x)) return "tarno";
        return "system";
      default:
        return "system";
    }
  };
  const effective = (x: string): EngineKind => {
    const per = s.voices[baseLang(x)];
    if (per && ready(per, x)) return per;
    return fallback(x);
  };
  const wanted = s.voices[bl] ?? s.kind;
  const kind = effective(L);
  const others = (k: Exclude<EngineKind, "system">) => reads(k).filter((x) => x !== bl && effective(x) === k);
  let voice: string | null = null;
  if (kind === "tarno") voice = `tarno/${s.narrator}/${[bl, ...others("tarno")].join(",")}`;
  else if (kind === "mirel" || kind === "kokoro") {
    const narrator = kind === "mirel" ? s.mirelNarrator : bl === "ja" ? s.kokoroJaNarrator : s.kokoroNarrator;
    voice = `${kind}/${narrator}/${[bl, ...others(kind)].join(",")}`;
    if (kind === "mirel" && reads("tarno").length > 0) voice += `/${s.narrator}:${others("tarno").join(",")}`;
  } else voice = bestSystemVoice(list, L, uiLang)?.id ?? null;
  const slowFor = (k: "tarno" | "mirel" | "kokoro") => Boolean(list[`${k}Slow`]) && (list[`${k}Languages`] as string[]).includes(bl);
  return {
    kind,
    voice,
    noVoice: kind === "system" && voice === null,
    sayFallback: kind === "system" && wanted === "tarno" && reads("tarno").length > 0,
    saySlow: kind === "system" && wanted === "tarno" && slowFor("tarno"),
    sayMirelFallback: kind !== "mirel" && wanted === "mirel" && reads("mirel").length > 0,
    sayMirelSlow: kind === "system" && wanted === "mirel" && slowFor("mirel"),
    sayKokoroSlow: kind !== "kokoro" && wanted === "kokoro" && slowFor("kokoro"),
  };
}
