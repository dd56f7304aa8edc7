import { describe, expect, it } from "vitest";
import { nextSpeed } from "./AloudBar";
import { cssFamily, importErrorKey } from "./FontPicker";

describe("read-aloud bar", () => {
  it("steps the speed by 0.1 within 0.5 and 2", () => {
    expect(nextSpeed(1, 1)).toBe(1.1);
    expect(nextSpeed(1.2, -1)).toBe(1.1);
    expect(nextSpeed(2, 1)).toBe(2);
    expect(nextSpeed(0.5, -1)).toBe(0.5);
    expect(nextSpeed(0.54, 1)).toBe(0.6);
  });
});

describe("font picker", () => {
  it("turns import refusals into message keys", () => {
    for (const word of ["too_large", "invalid_format", "too_many", "unreadable"])
      expect(importErrorKey(word)).toBe(`reader.fonts.err.${word}`);
    expect(importErrorKey("something")).toBe("reader.fonts.err.unreadable");
  });

  it("quotes family names for CSS", () => {
    expect(cssFamily("Deco Sans")).toBe('"Deco Sans"');
    expect(cssFamily('A"B\\C')).toBe('"A\\"B\\\\C"');
  });
});
