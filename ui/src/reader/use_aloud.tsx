// Read-aloud in the book reader: the driver fed with the chapters' sentences,
// the speech hook, the voice choice, the bar in the toolbar and the mark of
// the spoken sentence in the chapter frame.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { t, tv, translations } from "../i18n/i18n";
import { api, camelName } from "../shell/api";
import {
  emptyVoiceList, installSpeechHook, readAloudVoiceChoice, readVoiceSettings, ReadAloudDriver, VOICE_SETTINGS_KEY,
  baseLang, type Sentence, type SpeechEvent, type VoiceList,
} from "./aloud";
import { AloudBar, type VoiceOption } from "./AloudBar";
import { blockShown, chapterSentences, clearMark, firstShownLocation, markSentence, parseSpot, spotAtOrAfter } from "./aloud_page";
import { textOf, type PartFetcher } from "./fetch";

declare global {
  interface Window {
    __taSpeech?: (event: SpeechEvent) => void;
  }
}

export type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// Any command through the page's bridge, by its command name.
export const invokeCommand: Invoke = (name, args) =>
  (api() as unknown as Record<string, (a: Record<string, unknown>) => Promise<unknown>>)[camelName(name)](args);

export interface AloudPage {
  spine: { href: string; type: string }[] | null;
  fetcher: () => PartFetcher | null;
  item: number;
  frameDoc(): Document | null;
  frameSize(): { width: number; height: number };
  turnTo(item: number, block: number): void;
  fractionOf(item: number, within: number): number;
}

function readStoredVoice() {
  try {
    return readVoiceSettings(globalThis.localStorage?.getItem(VOICE_SETTINGS_KEY) ?? null);
  } catch {
    return readVoiceSettings(null);
  }
}

export interface Aloud {
  bar: JSX.Element | null;
  notice: JSX.Element | null;
  frameLoaded(): void;
  moved(): void;
  stop(): void;
  toggle(): void;
  step(direction: 1 | -1): void;
  // The narrator in use while read-aloud plays ("" when unnamed), else null.
  narrator(): string | null;
}

export function useAloud(page: AloudPage): Aloud {
  const pageRef = useRef(page);
  pageRef.current = page;
  const [, redraw] = useState(0);
  const [message, setMessage] = useState<string | null>(null);
  const [voices, setVoices] = useState<VoiceList | null>(null);
  const [settings, setSettings] = useState(readStoredVoice);
  const [voice, setVoice] = useState<string | null>(null);
  const marked = useRef<{ location: string; text: string } | null>(null);
  const texts = useRef(new Map<string, string>());
  const starting = useRef(false);

  const driver = useMemo(() => {
    const source = {
      sectionCount: () => pageRef.current.spine?.length ?? 0,
      sentences: async (section: number): Promise<Sentence[]> => {
        const p = pageRef.current;
        const fetcher = p.fetcher();
        const item = p.spine?.[section];
        if (!fetcher || !item) throw new Error("reader_corrupt");
        let doc = new DOMParser().parseFromString(textOf(await fetcher(item.href, item.type)), "application/xhtml+xml");
        if (doc.getElementsByTagName("parsererror").length > 0) doc = new DOMParser().parseFromString(textOf(await fetcher(item.href, item.type)), "text/html");
        const list = chapterSentences(doc, section, translations.language);
        for (const s of list) texts.current.set(s.location, s.text);
        return list;
      },
      sectionOf: (location: string) => parseSpot(location)?.item ?? 0,
      atOrAfter: spotAtOrAfter,
      onScreen: (location: string) => {
        const p = pageRef.current;
        const spot = parseSpot(location);
        const doc = p.frameDoc();
        if (!spot || !doc || spot.item !== p.item) return false;
        const { width, height } = p.frameSize();
        return blockShown(doc, spot.block, width, height);
      },
    };
    const hooks = {
      mark: (location: string | null) => {
        marked.current = location ? { location, text: texts.current.get(location) ?? "" } : null;
        showMark();
      },
      turnTo: (location: string) => {
        const spot = parseSpot(location);
        if (spot) pageRef.current.turnTo(spot.item, spot.block);
      },
      changed: () => redraw((n) => n + 1),
      said: (key: string) => setMessage(key === "no_voice" ? t("reader.v.noVoice") : t(`reader.${key}`)),
    };
    return new ReadAloudDriver(
      source,
      { queue: (args) => invokeCommand("reader_speech_queue", args as unknown as Record<string, unknown>), control: (control) => invokeCommand("reader_speech_control", { control }) },
      hooks,
      () => (voiceRef.current ? { speed: settingsRef.current.speed, voice: voiceRef.current } : { speed: settingsRef.current.speed }),
    );
  }, []);
  const voiceRef = useRef(voice);
  voiceRef.current = voice;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  function showMark() {
    const doc = pageRef.current.frameDoc();
    if (!doc) return;
    const m = marked.current;
    const spot = m ? parseSpot(m.location) : null;
    if (!m || !spot || spot.item !== pageRef.current.item) return clearMark(doc);
    markSentence(doc, m.location, m.text);
  }

  const loadVoices = async (): Promise<VoiceList> => {
    let list: VoiceList;
    try {
      list = (await invokeCommand("reader_speech_voices", {})) as VoiceList;
    } catch {
      list = emptyVoiceList("engine");
    }
    setVoices(list);
    return list;
  };

  useEffect(() => {
    const uninstall = installSpeechHook(window, driver);
    void loadVoices();
    const onStorage = (e: StorageEvent) => {
      if (e.key !== VOICE_SETTINGS_KEY) return;
      const next = readStoredVoice();
      if (next.speed !== settingsRef.current.speed) driver.setSpeed(next.speed);
      setSettings(next);
      void loadVoices();
    };
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener("storage", onStorage);
      driver.stop();
      uninstall();
    };
  }, [driver]);

  const bookLang = () => {
    const doc = pageRef.current.frameDoc();
    const root = doc?.documentElement;
    return root?.getAttribute("lang") || root?.getAttributeNS("http://www.w3.org/XML/1998/namespace", "lang") || undefined;
  };

  const firstOnScreen = () => {
    const p = pageRef.current;
    const doc = p.frameDoc();
    const { width, height } = p.frameSize();
    return doc ? firstShownLocation(doc, p.item, width, height) : `epubcfi(/6/${2 * (p.item + 1)}!/4/2:0)`;
  };

  const toggle = async () => {
    if (driver.state !== "off") return driver.toggle(firstOnScreen);
    if (!pageRef.current.spine || !voices || voices.error === "unavailable" || starting.current) return;
    starting.current = true;
    try {
      const list = await loadVoices();
      if (list.error) return setMessage(t(`reader.v.err.${list.error === "no_output" ? "no_output" : "engine"}`));
      const choice = readAloudVoiceChoice(list, settingsRef.current, bookLang(), translations.language);
      if (choice.noVoice) return setMessage(t("reader.v.noVoice"));
      const note = choice.sayFallback ? "fallback" : choice.saySlow ? "fallbackSlow" : choice.sayMirelSlow ? "mirelSlowToast"
        : choice.sayMirelFallback ? (choice.kind === "tarno" ? "mirelFallbackTarno" : "mirelFallback") : choice.sayKokoroSlow ? "kokoroSlowToast" : null;
      setMessage(note ? t(`reader.v.${note}`) : null);
      voiceRef.current = choice.voice;
      setVoice(choice.voice);
      driver.toggle(firstOnScreen);
    } finally {
      starting.current = false;
    }
  };

  const options: VoiceOption[] = useMemo(() => {
    const lang = baseLang(bookLang() ?? translations.language);
    const system = (voices?.voices ?? []).filter((v) => baseLang(v.lang) === lang).map((v) => ({ id: v.id, label: v.name }));
    if (voice && !system.some((v) => v.id === voice)) return [{ id: voice, label: voice.split("/").slice(0, 2).join(" ") }, ...system];
    return system;
  }, [voices, voice, page.item]);

  const setSpeed = (value: number) => {
    const next = { ...settingsRef.current, speed: value };
    try {
      globalThis.localStorage?.setItem(VOICE_SETTINGS_KEY, JSON.stringify(next));
    } catch {
      // Storage unavailable: the speed lasts for this window only.
    }
    setSettings(next);
    driver.setSpeed(value);
  };

  const chooseVoice = (id: string) => {
    voiceRef.current = id || null;
    setVoice(id || null);
    driver.setVoice(id || null);
  };

  const narrator = (): string | null => {
    if (driver.state !== "playing") return null;
    const s = settingsRef.current;
    const kind = voiceRef.current?.split("/")[0];
    if (kind === "tarno") return s.narrator;
    if (kind === "mirel") return s.mirelNarrator;
    if (kind === "kokoro") return baseLang(bookLang() ?? translations.language) === "ja" ? s.kokoroJaNarrator : s.kokoroNarrator;
    return voices?.voices.find((v) => v.id === voiceRef.current)?.name ?? "";
  };
  const common = { frameLoaded: showMark, stop: () => driver.stop(), toggle: () => void toggle(), step: (d: 1 | -1) => driver.active && driver.step(d), narrator };
  if (!page.spine) return { bar: null, notice: null, moved: () => undefined, ...common };
  const place = driver.place;
  const cue = driver.active && !driver.follows && place;
  return {
    bar: (
      <AloudBar
        state={driver.state}
        speed={settings.speed}
        voices={options}
        voice={voice}
        disabled={!voices || voices.error === "unavailable"}
        onToggle={() => void toggle()}
        onStop={() => driver.stop()}
        onStep={(d) => driver.step(d)}
        onSpeed={setSpeed}
        onVoice={chooseVoice}
      />
    ),
    notice:
      message || cue ? (
        <div class="reader-offer" role="status" data-testid="aloud-notice">
          <span>{message ?? tv("reader.v.cuePct", { pct: Math.round(page.fractionOf(place ? place.section : 0, place ? place.share : 0) * 100) })}</span>
          {cue && <button onClick={() => driver.goThere()}>{t("reader.v.goThere")}</button>}
        </div>
      ) : null,
    moved: () => driver.active && driver.looked(),
    ...common,
  };
}
