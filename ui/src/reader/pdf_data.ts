// The renderer's built-in data, shipped inside the page: the character maps
// that PDFs in Chinese, Japanese and Korean name without embedding them, and
// the two symbol fonts that no system font stands in for. Each file is its
// own small module, loaded only when a book asks for it (the page may not
// fetch its own files, so they come as code).
const CMAPS = import.meta.glob<string>("/node_modules/pdfjs-dist/cmaps/*.bcmap", { query: "?inline", import: "default" });
const FONTS = import.meta.glob<string>(
  ["/node_modules/pdfjs-dist/standard_fonts/FoxitSymbol.pfb", "/node_modules/pdfjs-dist/standard_fonts/FoxitDingbats.pfb"],
  { query: "?inline", import: "default" },
);

const FOLDERS: Record<string, [string, Record<string, () => Promise<string>>]> = {
  cMapUrl: ["/node_modules/pdfjs-dist/cmaps/", CMAPS],
  standardFontDataUrl: ["/node_modules/pdfjs-dist/standard_fonts/", FONTS],
};

// The bytes of one built-in file; a kind or name that is not shipped is
// refused (names are looked up, never joined into a path of their own).
export async function builtInData(kind: string, filename: string): Promise<Uint8Array> {
  const folder = Object.hasOwn(FOLDERS, kind) ? FOLDERS[kind] : undefined;
  const key = folder ? folder[0] + filename : "";
  const load = folder && /^[A-Za-z0-9._-]{1,80}$/.test(filename) && Object.hasOwn(folder[1], key) ? folder[1][key] : undefined;
  if (!load) throw new Error(`no built-in ${kind} data named ${JSON.stringify(filename)}`);
  const dataUrl = await load();
  const comma = dataUrl.indexOf(",");
  if (!dataUrl.startsWith("data:") || !dataUrl.slice(0, comma).endsWith(";base64")) throw new Error(`built-in ${filename} is not inlined`);
  return Uint8Array.from(atob(dataUrl.slice(comma + 1)), (c) => c.charCodeAt(0));
}

// What the renderer asks for its data, answered from the files above.
export class BuiltInDataFactory {
  constructor(_urls: unknown) {}
  fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    return builtInData(kind, filename);
  }
}
