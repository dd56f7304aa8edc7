// The interface typefaces, WOFF2 files from the @fontsource packages, added
// to the document as the page starts. The first frame does not wait for
// them: text is drawn at once and takes its face when the face has loaded
// (a few frames later from the embedded files). Each face covers only its
// script (unicode-range), so Cyrillic falls through from Instrument Sans to
// Inter.
import instrumentLatin from "@fontsource-variable/instrument-sans/files/instrument-sans-latin-wght-normal.woff2?url";
import instrumentLatinExt from "@fontsource-variable/instrument-sans/files/instrument-sans-latin-ext-wght-normal.woff2?url";
import interCyrillic from "@fontsource-variable/inter/files/inter-cyrillic-wght-normal.woff2?url";
import interCyrillicExt from "@fontsource-variable/inter/files/inter-cyrillic-ext-wght-normal.woff2?url";
import interLatin from "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url";
import literataLatin from "@fontsource-variable/literata/files/literata-latin-wght-normal.woff2?url";
import literataCyrillic from "@fontsource-variable/literata/files/literata-cyrillic-wght-normal.woff2?url";

const LATIN = "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD";
const LATIN_EXT = "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF";
const CYRILLIC = "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116";
const CYRILLIC_EXT = "U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F";

interface Face {
  family: string;
  url: string;
  range: string;
}

const FACES: Face[] = [
  { family: "Instrument Sans", url: instrumentLatin, range: LATIN },
  { family: "Instrument Sans", url: instrumentLatinExt, range: LATIN_EXT },
  { family: "Inter", url: interLatin, range: LATIN },
  { family: "Inter", url: interCyrillic, range: CYRILLIC },
  { family: "Inter", url: interCyrillicExt, range: CYRILLIC_EXT },
  { family: "Literata", url: literataLatin, range: LATIN },
  { family: "Literata", url: literataCyrillic, range: CYRILLIC },
];

// Starts loading every face; resolves when all are loaded, or after
// `limitMs` at the latest. A face that fails leaves the system face in its
// place.
export function loadFonts(limitMs = 2000): Promise<void> {
  if (typeof FontFace === "undefined" || !document.fonts) return Promise.resolve();
  const loads = FACES.map((f) => {
    const face = new FontFace(f.family, `url(${f.url}) format("woff2")`, {
      weight: "100 900",
      style: "normal",
      display: "swap",
      unicodeRange: f.range,
    });
    document.fonts.add(face);
    return face.load().catch(() => undefined);
  });
  return Promise.race([Promise.all(loads).then(() => undefined), new Promise<void>((r) => setTimeout(r, limitMs))]);
}
