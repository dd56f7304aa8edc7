// Reading and listening time as the reader window counts it: 5-second ticks;
// a tick counts as listening while read-aloud plays, else as reading while
// the window is visible and the user did something in the last 120 seconds.
// A sum is sent at 60 seconds; on hide or close each sum of 10 or more.

export const TICK_MS = 5000;
const IDLE_MS = 120_000;
const SEND_AT = 60;
const FLUSH_AT = 10;

export interface ActivitySend {
  kind: "read" | "listen";
  seconds: number;
  narrator: string | null;
}

export class ActivityClock {
  private read = 0;
  private listen = 0;
  private narrator: string | null = null;

  // One tick; answers what is to be sent now.
  tick(state: { visible: boolean; lastInput: number; now: number; listening: boolean; voice?: string | null }): ActivitySend[] {
    if (state.listening) {
      this.listen += TICK_MS / 1000;
      if (state.voice) this.narrator = state.voice;
    } else if (state.visible && state.now - state.lastInput <= IDLE_MS) {
      this.read += TICK_MS / 1000;
    }
    return this.take(SEND_AT);
  }

  // Hidden or closing: every sum of at least 10 seconds.
  flush(): ActivitySend[] {
    return this.take(FLUSH_AT);
  }

  private take(least: number): ActivitySend[] {
    const out: ActivitySend[] = [];
    if (this.read >= least) {
      out.push({ kind: "read", seconds: Math.round(this.read), narrator: null });
      this.read = 0;
    }
    if (this.listen >= least) {
      out.push({ kind: "listen", seconds: Math.round(this.listen), narrator: this.narrator });
      this.listen = 0;
    }
    return out.filter((s) => s.seconds > 0);
  }
}
