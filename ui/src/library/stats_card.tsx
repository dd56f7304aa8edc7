// The yearly summary card ("Unwrapped"): a postcard of one year of reading
// shown in a dialog, and drawn on a 1200 × 1500 canvas to be saved as PNG
// through `books_save_unwrapped_png`.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { formatNumber, t, translations, tv } from "../i18n/i18n";
import { createBridge, shellTransport } from "../shell/bridge";
import { Icon } from "../shell/icons";
import { useApp, useEscapeLayer } from "./app";
import { CoverArt, coverUrl } from "./book_area";
import { cardContent, CardContent, CLOTHS, clothOf, fitText, HIGHLIGHT_HEX, ReadingStats, unwrappedFileName, wrapText } from "./stats_model";
import { monthNames, tr, weekdayNames } from "./stats_page";

const number = (n: number, decimals = 0) => formatNumber(translations.language, n, decimals);
const SANS = `"Instrument Sans", Inter, system-ui, sans-serif`;
const SERIF = `Literata, Georgia, "Times New Roman", serif`;

export function contentOf(stats: ReadingStats): CardContent {
  return cardContent(stats, tr, number, { months: monthNames(true), weekdays: weekdayNames(true) });
}

export function UnwrappedCard(props: { stats: ReadingStats; year: number; close: () => void }): JSX.Element {
  const { notify } = useApp();
  const [saving, setSaving] = useState(false);
  useEscapeLayer(true, props.close);
  const c = contentOf(props.stats);
  const app = t("app.name");
  const save = async () => {
    setSaving(true);
    try {
      const png = await drawCard(c, props.year);
      const answer = await saveCard(png, unwrappedFileName(props.year));
      if (answer) notify({ text: answer.path ? tv("stats.card.saved", { path: answer.path }) : t("stats.card.savedPlain") });
    } catch {
      notify({ text: t("stats.card.saveFailed"), error: true });
    } finally {
      setSaving(false);
    }
  };
  return (
    <div class="scrim" onClick={props.close}>
      <div class="dialog unwrapped" role="dialog" aria-modal="true" aria-label={tv("stats.card.title", { year: String(props.year) })} onClick={(e) => e.stopPropagation()}>
        <div class="dialog-body">
          <article class="postcard" data-testid="postcard">
            <header>
              <span class="crest">{app.slice(0, 1)}</span>
              <div>
                <strong>{app}</strong>
                <em>{t("stats.card.subtitle")}</em>
              </div>
              <span class="card-title">{t("stats.card.cardTitle")}</span>
            </header>
            <div class="stamp" aria-hidden="true">
              <span>TARNO</span>
              <strong>{props.year}</strong>
              <span>{t("stats.card.stamp")}</span>
            </div>
            {c.figures.length > 0 && (
              <dl class="figures">
                {c.figures.map((f) => (
                  <div key={f.label}>
                    <dd>{number(f.value)}</dd>
                    <dt>{f.label}</dt>
                  </div>
                ))}
              </dl>
            )}
            {c.covers.length > 0 && (
              <ul class="card-covers">
                {c.covers.map((b) => (
                  <li key={b.id} class="cover-box">
                    <CoverArt row={b} size="thumb" />
                  </li>
                ))}
              </ul>
            )}
            {c.rows.length > 0 && (
              <dl class="card-rows">
                {c.rows.map((r) => (
                  <div key={r.label}>
                    <dt>{r.label}</dt>
                    <dd>
                      {r.value}
                      {r.second && <small>{r.second}</small>}
                    </dd>
                  </div>
                ))}
              </dl>
            )}
            {c.quote && (
              <blockquote style={{ borderColor: HIGHLIGHT_HEX[c.quote.color] }}>
                <p>{c.quote.text}</p>
                <footer>{c.quote.byline}</footer>
              </blockquote>
            )}
            <p class="card-colophon">{tv("stats.card.colophon", { app, year: String(props.year) })}</p>
          </article>
        </div>
        <footer class="dialog-actions">
          <button onClick={props.close}>{t("stats.card.close")}</button>
          <button class="suggested" disabled={saving} onClick={() => void save()}>
            <Icon name="file" /> {t(saving ? "stats.card.saving" : "stats.card.save")}
          </button>
        </footer>
      </div>
    </div>
  );
}

// The picture goes to the back end as the raw request body, its proposed
// file name in a header; null when the save panel was cancelled.
async function saveCard(png: Uint8Array, name: string): Promise<{ fileName: string; path: string } | null> {
  const transport = shellTransport() ?? (await import("../demo/transport")).sharedDemoTransport();
  return createBridge(transport).invokeRaw("books_save_unwrapped_png", png, { "x-tb-name": name });
}

// A cover picture, or nothing when it does not load within two seconds.
function loadCover(key: string | undefined): Promise<HTMLImageElement | undefined> {
  const url = coverUrl(key, "cover");
  if (!url) return Promise.resolve(undefined);
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve(undefined), 2000);
    img.onload = () => {
      clearTimeout(timer);
      resolve(img);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve(undefined);
    };
    img.src = url;
  });
}

function roundRect(g: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  g.beginPath();
  g.roundRect(x, y, w, h, r);
}

// Draws the card and answers its PNG bytes.
export async function drawCard(c: CardContent, year: number): Promise<Uint8Array> {
  const canvas = document.createElement("canvas");
  canvas.width = 1200;
  canvas.height = 1500;
  const g = canvas.getContext("2d");
  if (!g) throw new Error("PNG encoding failed");
  const images = await Promise.all(c.covers.map((b) => loadCover(b.cover)));
  const measure = (s: string) => g.measureText(s).width;
  const app = t("app.name");

  const bg = g.createLinearGradient(0, 0, 1200, 1500);
  bg.addColorStop(0, "#f2ebd9");
  bg.addColorStop(0.5, "#ece4d2");
  bg.addColorStop(1, "#e2d8c2");
  g.fillStyle = bg;
  g.fillRect(0, 0, 1200, 1500);
  g.strokeStyle = "rgba(47, 79, 107, 0.45)";
  g.lineWidth = 2;
  roundRect(g, 36, 36, 1128, 1428, 10);
  g.stroke();
  roundRect(g, 48, 48, 1104, 1404, 6);
  g.stroke();

  // Header
  const ink = "#2b2a26";
  g.textBaseline = "middle";
  g.fillStyle = "#e6ddca";
  g.beginPath();
  g.arc(128, 104, 36, 0, Math.PI * 2);
  g.fill();
  g.fillStyle = ink;
  g.font = `36px ${SERIF}`;
  g.textAlign = "center";
  g.fillText(app.slice(0, 1), 128, 106);
  g.textAlign = "left";
  g.fillText(app, 186, 92);
  g.font = `italic 22px ${SERIF}`;
  g.fillText(t("stats.card.subtitle"), 186, 128);
  g.textAlign = "right";
  g.font = `600 22px ${SANS}`;
  g.fillText(t("stats.card.cardTitle").toUpperCase(), 1108, 104);
  const rule = 160;
  g.strokeStyle = "rgba(47, 79, 107, 0.45)";
  g.beginPath();
  g.moveTo(92, rule);
  g.lineTo(1108, rule);
  g.stroke();

  // Stamp
  g.save();
  g.translate(1012, rule + 92);
  g.rotate((-14 * Math.PI) / 180);
  g.strokeStyle = g.fillStyle = "rgba(122, 47, 40, 0.84)";
  g.lineWidth = 3;
  g.beginPath();
  g.arc(0, 0, 88, 0, Math.PI * 2);
  g.stroke();
  g.setLineDash([6, 5]);
  g.beginPath();
  g.arc(0, 0, 76, 0, Math.PI * 2);
  g.stroke();
  g.setLineDash([]);
  g.textAlign = "center";
  g.font = `600 18px ${SANS}`;
  g.fillText("TARNO", 0, -36);
  g.font = `bold 42px ${SANS}`;
  g.fillText(String(year), 0, 2);
  g.font = `600 16px ${SANS}`;
  g.fillText(fitText(t("stats.card.stamp"), 130, measure), 0, 38);
  g.restore();

  // Figures
  let y = rule + 110;
  if (c.figures.length) {
    const col = Math.min(260, 796 / c.figures.length);
    c.figures.forEach((f, i) => {
      const x = 92 + i * col;
      g.textAlign = "left";
      g.fillStyle = ink;
      g.font = `bold 58px ${SANS}`;
      g.fillText(fitText(number(f.value), col - 12, measure), x, y);
      g.font = `21px ${SANS}`;
      g.fillText(fitText(f.label, col - 12, measure), x, y + 48);
    });
    y += 110;
  }

  // Covers
  if (c.covers.length) {
    y += 10;
    c.covers.forEach((b, i) => {
      const x = 92 + i * 170;
      g.save();
      g.shadowColor = "rgba(0, 0, 0, 0.28)";
      g.shadowBlur = 14;
      g.shadowOffsetY = 6;
      roundRect(g, x, y, 148, 222, 6);
      g.fillStyle = "#e4dac4";
      g.fill();
      g.restore();
      g.save();
      roundRect(g, x, y, 148, 222, 6);
      g.clip();
      const img = images[i];
      if (img) {
        g.fillStyle = "#e4dac4";
        g.fillRect(x, y, 148, 222);
        const scale = b.coverCrop ? Math.max(148 / img.width, 222 / img.height) : Math.min(148 / img.width, 222 / img.height);
        const w = img.width * scale;
        const h = img.height * scale;
        g.drawImage(img, x + (148 - w) / 2, y + (222 - h) / 2, w, h);
      } else {
        g.fillStyle = CLOTHS[clothOf(b.title)];
        g.fillRect(x, y, 148, 222);
        g.fillStyle = "#f2ebd9";
        g.textAlign = "left";
        g.font = `600 18px ${SERIF}`;
        wrapText(b.title, 120, 4, measure).forEach((line, n) => g.fillText(line, x + 14, y + 30 + n * 24));
        g.font = `14px ${SANS}`;
        g.fillText(fitText(b.authors[0] ?? "", 120, measure), x + 14, y + 200);
      }
      g.restore();
    });
    y += 222 + 40;
  }

  // Rows
  g.textAlign = "left";
  for (const r of c.rows.slice(0, 7)) {
    g.fillStyle = ink;
    g.font = `italic 22px ${SERIF}`;
    g.fillText(fitText(r.label, 230, measure), 92, y + 20);
    g.font = `24px ${SANS}`;
    g.fillText(fitText(r.value, 768, measure), 340, y + 20);
    if (r.second) {
      g.font = `18px ${SANS}`;
      g.fillStyle = "#5c574c";
      g.fillText(fitText(r.second, 768, measure), 340, y + 48);
    }
    const h = r.second ? 78 : 58;
    g.strokeStyle = "rgba(47, 79, 107, 0.35)";
    g.setLineDash([2, 5]);
    g.beginPath();
    g.moveTo(92, y + h - 6);
    g.lineTo(1108, y + h - 6);
    g.stroke();
    g.setLineDash([]);
    y += h;
  }

  // Quote, while there is room for it
  if (c.quote && y < 1270) {
    y += 20;
    g.font = `italic 26px ${SERIF}`;
    const lines = wrapText(c.quote.text, 988, 3, measure);
    g.fillStyle = HIGHLIGHT_HEX[c.quote.color];
    g.fillRect(92, y, 6, lines.length * 36 + 34);
    g.fillStyle = ink;
    lines.forEach((line, i) => g.fillText(line, 120, y + 18 + i * 36));
    g.font = `18px ${SANS}`;
    g.fillStyle = "#5c574c";
    g.fillText(fitText(c.quote.byline, 988, measure), 120, y + 18 + lines.length * 36 + 6);
  }

  // Colophon
  g.textAlign = "center";
  g.fillStyle = "#5c574c";
  g.font = `italic 20px ${SERIF}`;
  g.fillText(tv("stats.card.colophon", { app, year: String(year) }), 600, 1418);

  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("PNG encoding failed");
  return new Uint8Array(await blob.arrayBuffer());
}
