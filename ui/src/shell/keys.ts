// Keyboard and pointer rules shared by every page: the context-menu rule,
// the Mod key of the platform, and the application-wide shortcuts.
import type { OsMark } from "./marks";

// The web view's own menu stays only over editable text, elements marked
// "selectable", and inside the current text selection.
export function contextMenuAllowed(target: Element | null, selection: Selection | null, x: number, y: number): boolean {
  if (target?.closest("input, textarea, [contenteditable=''], [contenteditable='true'], .selectable")) return true;
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    for (const rect of Array.from(selection.getRangeAt(i).getClientRects())) {
      if (x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom) return true;
    }
  }
  return false;
}

export function installContextMenuRule(doc: Document): void {
  doc.addEventListener("contextmenu", (event) => {
    if (!contextMenuAllowed(event.target as Element | null, doc.getSelection(), event.clientX, event.clientY)) {
      event.preventDefault();
    }
  });
}

export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// Mod is Command on "mac" and Control elsewhere, and only without the other.
export function hasMod(event: KeyLike, os: OsMark): boolean {
  return os === "mac" ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}

// "Mod+Shift+Z" style name of a key press, or "" for a bare modifier.
export function chordOf(event: KeyLike, os: OsMark): string {
  if (["Shift", "Control", "Meta", "Alt"].includes(event.key)) return "";
  const parts: string[] = [];
  if (hasMod(event, os)) parts.push("Mod");
  else if (event.ctrlKey || event.metaKey) parts.push("Other");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  const key = event.key.length === 1 ? event.key.toUpperCase() : event.key;
  parts.push(key === " " ? "Space" : key);
  return parts.join("+");
}

// The chord as the shortcuts sheet shows it on this platform.
export function chordLabel(chord: string, os: OsMark): string {
  const names: Record<string, string> =
    os === "mac"
      ? { Mod: "⌘", Shift: "⇧", Alt: "⌥", Escape: "Esc", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→", Enter: "↩", Delete: "⌫" }
      : { Mod: "Ctrl", Escape: "Esc", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→" };
  return chord
    .split("+")
    .map((p) => names[p] ?? p)
    .join(os === "mac" ? "" : "+");
}
