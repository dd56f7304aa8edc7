// What the book, comic and PDF views share: saving the position shortly after
// it changes (and at once on hide and close), counting reading time, and the
// close hook. Each view reports its place with `placeChanged`.
import { useEffect, useRef } from "preact/hooks";
import { api } from "../shell/api";
import { ActivityClock, TICK_MS, type ActivitySend } from "./activity";
import { installCloseHook, makeCloser } from "./close";
import type { ReaderPosition } from "./session";

const SAVE_AFTER_MS = 1500;

function send(s: ActivitySend): Promise<unknown> {
  return api()
    .readerRecordActivity({ kind: s.kind, seconds: s.seconds, narrator: s.narrator, bookId: null })
    .catch(() => undefined);
}

// What read-aloud tells the clock: the narrator while it plays, else null.
export type Listening = () => string | null;

export function useReading(closeLimitMs: number): {
  placeChanged(p: ReaderPosition): void;
  saveNow(): Promise<unknown>;
  listening: { current: Listening | null };
  beforeClose: { current: (() => void) | null };
} {
  const listening = useRef<Listening | null>(null);
  const beforeClose = useRef<(() => void) | null>(null);
  const latest = useRef<ReaderPosition | null>(null);
  const saved = useRef<string>("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const clock = useRef(new ActivityClock());
  const lastInput = useRef(Date.now());

  const saveNow = (): Promise<unknown> => {
    clearTimeout(timer.current);
    const p = latest.current;
    if (!p) return Promise.resolve();
    const key = `${p.cfi}|${p.fraction}`;
    if (key === saved.current) return Promise.resolve();
    saved.current = key;
    return api()
      .readerSavePosition({ position: p })
      .catch(() => {
        saved.current = "";
      });
  };
  const flushTime = () => Promise.all(clock.current.flush().map(send));

  useEffect(() => {
    const input = () => (lastInput.current = Date.now());
    const events = ["keydown", "pointerdown", "wheel", "pointermove"] as const;
    for (const e of events) window.addEventListener(e, input, { passive: true });
    const tick = setInterval(() => {
      const out = clock.current.tick({
        visible: document.visibilityState === "visible",
        lastInput: lastInput.current,
        now: Date.now(),
        ...listenState(listening.current),
      });
      out.forEach((s) => void send(s));
    }, TICK_MS);
    const hidden = () => {
      if (document.visibilityState === "hidden") {
        void saveNow();
        void flushTime();
      }
    };
    document.addEventListener("visibilitychange", hidden);
    window.addEventListener("blur", saveNow);
    const removeHook = installCloseHook(
      makeCloser(
        () => {
          beforeClose.current?.();
          return Promise.all([saveNow(), flushTime()]);
        },
        () => api().readerClose({}),
        closeLimitMs,
      ),
    );
    return () => {
      for (const e of events) window.removeEventListener(e, input);
      clearInterval(tick);
      document.removeEventListener("visibilitychange", hidden);
      window.removeEventListener("blur", saveNow);
      removeHook();
    };
  }, []);

  return {
    placeChanged(p: ReaderPosition) {
      latest.current = p;
      lastInput.current = Date.now();
      clearTimeout(timer.current);
      timer.current = setTimeout(() => void saveNow(), SAVE_AFTER_MS);
    },
    saveNow,
    listening,
    beforeClose,
  };
}

function listenState(listening: Listening | null): { listening: boolean; voice: string | null } {
  const narrator = listening?.() ?? null;
  return { listening: narrator !== null, voice: narrator || null };
}
