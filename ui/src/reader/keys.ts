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
  | "close"
  | "readAloud"
  | "aloudNext"
  | "aloudPrevious";

export interface KeyInput {
  key: string;
  code?: string; // the physical key
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

export function readerAction(e: KeyInput, rtl = false): ReaderAction | null {
  if (e.altKey) return null;
  const mod = Boolean(e.ctrlKey || e.metaKey);
  // Read-aloud: by physical key, with the command modifier and Shift.
  if (mod && e.shiftKey) {
    if (e.code === "KeyR" || (!e.code && (e.key === "r" || e.key === "R"))) return "readAloud";
    if (e.key === "ArrowRight") return rtl ? "aloudPrevious" : "aloudNext";
    if (e.key === "ArrowLeft") return rtl ? "aloudNext" : "aloudPrevious";
  }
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
