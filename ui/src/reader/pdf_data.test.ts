import { describe, expect, it } from "vitest";
import { BuiltInDataFactory, builtInData } from "./pdf_data";

describe("PDF built-in data", () => {
  it("answers the shipped character maps and symbol fonts as bytes", async () => {
    const cmap = await builtInData("cMapUrl", "UniJIS-UCS2-H.bcmap");
    expect(cmap.length).toBeGreaterThan(1000);
    const font = await new BuiltInDataFactory(null).fetch({ kind: "standardFontDataUrl", filename: "FoxitSymbol.pfb" });
    // A compact font: version 1.0 with a 4-byte header, then its name.
    expect([font[0], font[1], font[2]]).toEqual([1, 0, 4]);
    expect(new TextDecoder("latin1").decode(font.subarray(0, 40))).toContain("Symbol");
  });

  it("refuses what is not shipped", async () => {
    const cases: Array<[string, string]> = [
      ["cMapUrl", "Nothing-H.bcmap"],
      ["cMapUrl", "../standard_fonts/FoxitSymbol.pfb"],
      ["standardFontDataUrl", "FoxitSerif.pfb"],
      ["wasmUrl", "openjpeg.wasm"],
      ["toString", "x"],
      ["cMapUrl", ""],
    ];
    for (const [kind, name] of cases) await expect(builtInData(kind, name), `${kind} ${name}`).rejects.toThrow(/no built-in/);
  });
});
