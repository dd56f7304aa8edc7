// The reader's keys. Page keys follow the reading direction: in a
// right-to-left comic the left arrow goes forward.

export type ReaderAction =
  | "next"
  | "previous"
  | "nextChapter"
  | "previousChapter"
  | "first"
  | "last"
  | "contents"
  | "bookmark"
  | "biggerText"
  | "smallerText"
  | "escape"
  | "close";

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

export function readerAction(e: KeyInput, rtl = false): ReaderAction | null {
  if (e.altKey) return null;
  const mod = Boolean(e.ctrlKey || e.metaKey);
  if (mod) {
    if (e.key === "b" || e.key === "B") return "bookmark";
    if (e.key === "w" || e.key === "W") return "close";
    if (e.key === "=" || e.key === "+") return "biggerText";
    if (e.key === "-") return "smallerText";
    return null;
  }
  switch (e.key) {
    case "ArrowRight":
      return rtl ? "previous" : "next";
    case "ArrowLeft":
      return rtl ? "next" : "previous";
    case " ":
      return e.shiftKey ? "previous" : "next";
    case "PageDown":
    case "ArrowDown":
      return "next";
    case "PageUp":
    case "ArrowUp":
      return "previous";
    case "]":
      return "nextChapter";
    case "[":
      return "previousChapter";
    case "Home":
      return "first";
    case "End":
      return "last";
    case "t":
    case "T":
      return "contents";
    case "Escape":
      return "escape";
    default:
      return null;
  }
}
