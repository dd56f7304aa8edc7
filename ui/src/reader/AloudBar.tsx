// The read-aloud bar of the reader: play/pause, stop, previous and next
// sentence, slower and faster (0.5 … 2 in steps of 0.1), and the voice menu.
// It only shows state and reports the user's wishes; the page owns the driver.
//
// Usage (reader page):
//   <AloudBar state={driver.state} speed={settings.speed} voices={menu} voice={choice.voice}
//     onToggle={() => driver.toggle(firstOnScreen)} onStop={() => driver.stop()} onStep={(d) => driver.step(d)}
//     onSpeed={(v) => { store(v); driver.setSpeed(v); }} onVoice={(id) => choose(id)} />
import type { JSX } from "preact";
import { t, tv } from "../i18n/i18n";
import type { AloudState } from "./aloud";

export interface VoiceOption {
  id: string;
  label: string;
}

export interface AloudBarProps {
  state: AloudState;
  speed: number;
  voices: VoiceOption[];
  voice: string | null;
  disabled?: boolean;
  onToggle(): void;
  onStop(): void;
  onStep(direction: 1 | -1): void;
  onSpeed(value: number): void;
  onVoice(id: string): void;
  onVoiceSettings?(): void;
}

// The speed after one press of slower (-1) or faster (+1).
export function nextSpeed(speed: number, direction: 1 | -1): number {
  return Math.round(Math.min(2, Math.max(0.5, speed + direction * 0.1)) * 10) / 10;
}

export function AloudBar(p: AloudBarProps): JSX.Element {
  const playing = p.state === "playing";
  const active = p.state !== "off";
  return (
    <div class="aloud-bar" role="toolbar" aria-label={t("reader.v.bar")} data-testid="aloud-bar" data-state={p.state}>
      <button
        aria-label={playing ? t("reader.v.pause") : t("reader.v.play")}
        title={playing ? t("reader.v.pause") : t("reader.v.play")}
        disabled={p.disabled}
        aria-pressed={playing}
        onClick={p.onToggle}
      >
        {playing ? "❚❚" : "▶"}
      </button>
      <button aria-label={t("reader.v.stop")} title={t("reader.v.stop")} disabled={!active} onClick={p.onStop}>
        ■
      </button>
      <button aria-label={t("reader.v.previous")} title={t("reader.v.previous")} disabled={!active} onClick={() => p.onStep(-1)}>
        «
      </button>
      <button aria-label={t("reader.v.next")} title={t("reader.v.next")} disabled={!active} onClick={() => p.onStep(1)}>
        »
      </button>
      <button aria-label={t("reader.v.slower")} title={t("reader.v.slower")} disabled={p.speed <= 0.5} onClick={() => p.onSpeed(nextSpeed(p.speed, -1))}>
        −
      </button>
      <output aria-live="polite" class="aloud-speed">{tv("reader.v.speed", { speed: p.speed.toFixed(1) })}</output>
      <button aria-label={t("reader.v.faster")} title={t("reader.v.faster")} disabled={p.speed >= 2} onClick={() => p.onSpeed(nextSpeed(p.speed, 1))}>
        +
      </button>
      <label class="aloud-voice">
        <span>{t("reader.v.voice")}</span>
        <select value={p.voice ?? ""} onChange={(e) => p.onVoice((e.currentTarget as HTMLSelectElement).value)}>
          {p.voice === null && <option value="">{t("reader.v.noVoice")}</option>}
          {p.voices.map((v) => (
            <option key={v.id} value={v.id}>
              {v.label}
            </option>
          ))}
        </select>
      </label>
      {p.onVoiceSettings && (
        <button class="link-button" onClick={p.onVoiceSettings}>
          {t("reader.v.voiceSettings")}
        </button>
      )}
    </div>
  );
}
