// Short notices at the bottom of the window: errors in the user's language,
// and outcomes with an action (Undo, Redo). Each closes by itself after a
// while; errors stay longer.
import type { JSX } from "preact";
import { useEffect } from "preact/hooks";
import { t } from "../i18n/i18n";
import { Icon } from "./icons";

export interface Notice {
  id: number;
  text: string;
  error?: boolean;
  action?: { label: string; run: () => void };
}

export function Notices({ notices, dismiss }: { notices: Notice[]; dismiss: (id: number) => void }): JSX.Element {
  return (
    <div class="notices" aria-live="polite">
      {notices.map((n) => (
        <NoticeView key={n.id} notice={n} dismiss={dismiss} />
      ))}
    </div>
  );
}

function NoticeView({ notice, dismiss }: { notice: Notice; dismiss: (id: number) => void }): JSX.Element {
  useEffect(() => {
    const timer = setTimeout(() => dismiss(notice.id), notice.error ? 9000 : 6000);
    return () => clearTimeout(timer);
  }, [notice.id]);
  return (
    <div class={notice.error ? "notice error" : "notice"} role={notice.error ? "alert" : "status"}>
      {notice.error && <Icon name="warning" />}
      <span class="notice-text">{notice.text}</span>
      {notice.action && (
        <button
          class="notice-action"
          onClick={() => {
            notice.action!.run();
            dismiss(notice.id);
          }}
        >
          {notice.action.label}
        </button>
      )}
      <button class="icon-button flat" aria-label={t("shell.dismiss")} onClick={() => dismiss(notice.id)}>
        <Icon name="close" />
      </button>
    </div>
  );
}
