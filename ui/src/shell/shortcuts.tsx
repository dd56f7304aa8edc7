// The sheet of keyboard shortcuts (Mod+/), for every window and for the
// library screens.
import type { JSX } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { t } from "../i18n/i18n";
import { Icon } from "./icons";
import { chordLabel } from "./keys";
import type { OsMark } from "./marks";

export const SHORTCUT_GROUPS: Array<{ title: string; items: Array<[string, string]> }> = [
  {
    title: "shell.shortcuts.general",
    items: [
      ["Mod+,", "shell.shortcuts.settings"],
      ["Mod+/", "shell.shortcuts.sheet"],
      ["Mod+Z", "shell.shortcuts.undo"],
      ["Mod+Shift+Z", "shell.shortcuts.redo"],
      ["Escape", "shell.shortcuts.escape"],
      ["Mod+W", "shell.shortcuts.closeWindow"],
    ],
  },
  {
    title: "shell.shortcuts.library",
    items: [
      ["Mod+F", "shell.shortcuts.search"],
      ["ArrowUp+ArrowDown+ArrowLeft+ArrowRight", "shell.shortcuts.move"],
      ["Shift+ArrowDown", "shell.shortcuts.extend"],
      ["Mod+A", "shell.shortcuts.selectAll"],
      ["Enter", "shell.shortcuts.open"],
      ["Delete", "shell.shortcuts.trash"],
      ["A…Z", "shell.shortcuts.jump"],
    ],
  },
];

export function ShortcutsSheet({ os, close }: { os: OsMark; close: () => void }): JSX.Element {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div class="scrim" onClick={close}>
      <div
        class="dialog shortcuts"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-title"
        onClick={(e) => e.stopPropagation()}
      >
        <header class="dialog-header">
          <h2 id="shortcuts-title">{t("shell.shortcuts.title")}</h2>
          <button ref={ref} class="icon-button flat" aria-label={t("shell.close")} onClick={close}>
            <Icon name="close" />
          </button>
        </header>
        <div class="dialog-body">
          {SHORTCUT_GROUPS.map((g) => (
            <section key={g.title}>
              <h3>{t(g.title)}</h3>
              <dl>
                {g.items.map(([chord, text]) => (
                  <div class="shortcut" key={text}>
                    <dt>{t(text)}</dt>
                    <dd>
                      {chord.startsWith("ArrowUp+")
                        ? ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"].map((k) => <kbd key={k}>{chordLabel(k, os)}</kbd>)
                        : chord.split("+").map((k, i) => <kbd key={i}>{chordLabel(k, os)}</kbd>)}
                    </dd>
                  </div>
                ))}
              </dl>
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
