// Demo-mode answers of the reader tools commands, so the read-aloud bar and
// the font picker work without a back end: a small fonts list, imports that
// add a sample font, a voice list with two system voices, and a queue that
// "speaks" each sentence for a moment and reports it through the page hook.
//
// Usage (demo transport): const tools = new ReaderToolsDemo(window);
//   const answer = tools.answer(name, args);   // undefined: not a reader tools command
import type { SpeechEvent } from "./aloud";
import type { FontImportOutcome, FontsList, ImportedFont } from "./FontPicker";

type Hook = { __taSpeech?: (event: SpeechEvent) => void };

export class ReaderToolsDemo {
  private fonts: ImportedFont[] = [];
  private timer: ReturnType<typeof setTimeout> | undefined;
  private waiting: number[] = [];
  private paused = false;

  constructor(private readonly page: Hook, private readonly sentenceMs = 600) {}

  answer(name: string, args: Record<string, unknown>): Promise<unknown> | undefined {
    switch (name) {
      case "reader_fonts_list":
        return Promise.resolve<FontsList>({ system: ["DejaVu Sans", "DejaVu Serif", "Noto Serif"], imported: this.fonts });
      case "reader_font_import": {
        const font: ImportedFont = { id: "0123456789abcdef", name: "Demo Serif", format: "ttf", sizeBytes: 48_000 };
        if (!this.fonts.some((f) => f.id === font.id)) this.fonts = [...this.fonts, font];
        return Promise.resolve<FontImportOutcome>({ font, imported: this.fonts });
      }
      case "reader_font_remove":
        this.fonts = this.fonts.filter((f) => f.id !== args.id);
        return Promise.resolve(this.fonts);
      case "reader_speech_voices":
        return Promise.resolve({
          voices: [
            { id: "gmw/en", name: "English", lang: "en", quality: "default" },
            { id: "gmw/de", name: "German", lang: "de", quality: "default" },
          ],
          tarno: [], tarnoLanguages: [], tarnoBytes: null, tarnoDamaged: false, tarnoSlow: false, tarnoUnchecked: false,
          mirel: [], mirelLanguages: [], mirelBytes: null, mirelDamaged: false, mirelSlow: false, mirelUnchecked: false,
          kokoro: [], kokoroLanguages: [], kokoroBytes: null, kokoroDamaged: false, kokoroSlow: false, kokoroUnchecked: false,
          error: null,
        });
      case "reader_speech_queue": {
        const sentences = (args.sentences as { id: number }[]) ?? [];
        if (args.replace) this.waiting = [];
        this.waiting.push(...sentences.map((s) => s.id));
        this.tick();
        return Promise.resolve(null);
      }
      case "reader_speech_control":
        this.control(String((args.control as { kind?: unknown })?.kind));
        return Promise.resolve(null);
      case "reader_lookup":
        return Promise.resolve({ status: "not_found", term: String(args.term ?? "").trim() });
      default:
        return undefined;
    }
  }

  private control(kind: string): void {
    if (kind === "pause") this.paused = true;
    if (kind === "resume") {
      this.paused = false;
      this.tick();
    }
    if (kind === "stop") {
      this.waiting = [];
      this.paused = false;
    }
    if (kind === "next") this.waiting.shift();
  }

  private tick(): void {
    if (this.timer !== undefined || this.paused || this.waiting.length === 0) return;
    const id = this.waiting[0];
    this.page.__taSpeech?.({ kind: "started", id });
    this.timer = setTimeout(() => {
      this.timer = undefined;
      if (this.waiting[0] === id) this.waiting.shift();
      this.page.__taSpeech?.({ kind: "finished", id });
      if (this.waiting.length === 0) this.page.__taSpeech?.({ kind: "done" });
      else this.tick();
    }, this.sentenceMs);
  }
}
