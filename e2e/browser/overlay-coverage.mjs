// What a screenshot of the generated page of every kind (overlayTestPage) shows, translated and
// with the translated text made transparent, measured against the generator's own masks: for each
// entry the share of its source ink still visible, and how many outline and frame pixels changed
// from the page shown untranslated at the same size. Shared by the Chromium and the app tests.

/** The sizes the page is shown at, as shares of its own. */
export const SCALES = [1, 0.75, 0.45, 0.33];

/** A page script: makes the translated text transparent (only the patches and boxes stay). */
export const HIDE_TEXT = `
  let style = document.getElementById('kq-hide-text');
  if (!style) {
    style = document.createElement('style');
    style.id = 'kq-hide-text';
    style.textContent = '.bubble span { color: transparent !important; } .bubble { outline: none !important; }';
    document.head.appendChild(style);
  }
  return true;`;

/** A source ink pixel still shows when it is this far (in any channel) from its entry's ground. */
const VISIBLE = 40;
/** An outline or frame pixel is changed when it is this far from the untranslated page. */
const CHANGED = 24;

const far = (a, b, limit) => Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2])) > limit;

/**
 * `translated` and `plain`: decoded screenshots (decodePng) of the page translated (text hidden)
 * and untranslated; `rect`: the page box in the screenshot's pixels ({ x, y, width }).
 */
export function coverage(page, translated, plain, rect) {
  const k = rect.width / page.width;
  /** The screenshot pixels under the page pixels listed (each once). */
  const shown = (pixels) => {
    const seen = new Map();
    for (const p of pixels) {
      const x = Math.floor(rect.x + ((p % page.width) + 0.5) * k);
      const y = Math.floor(rect.y + (Math.floor(p / page.width) + 0.5) * k);
      seen.set(`${x},${y}`, [x, y]);
    }
    return [...seen.values()];
  };
  const entries = page.entries.map((entry, i) => {
    // The entry's ground as shown: the most common colour over its box.
    const [x1, y1, x2, y2] = entry.box.map((v, j) => (v / 1000) * (j % 2 ? page.height : page.width) * k);
    const counts = new Map();
    for (let y = Math.ceil(rect.y + y1); y < rect.y + y2; y++) {
      for (let x = Math.ceil(rect.x + x1); x < rect.x + x2; x++) {
        const key = translated.at(x, y).join(',');
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
    }
    const ground = [...counts].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
    const ink = shown(page.masks.ink[i]);
    const visible = ink.filter(([x, y]) => far(translated.at(x, y), ground, VISIBLE)).length;
    return { original: entry.original, ground, visible, total: ink.length, share: visible / ink.length };
  });
  const changed = (pixels) => {
    const list = shown(pixels);
    const moved = list.filter(([x, y]) => far(translated.at(x, y), plain.at(x, y), CHANGED));
    return { changed: moved.length, total: list.length, share: moved.length / list.length };
  };
  return { scale: k, entries, outline: changed(page.masks.outline), frame: changed(page.masks.frame) };
}

/** The failures of a coverage report against the bounds the tests hold it to, as texts. */
export function coverageFaults(report) {
  const faults = [];
  for (const e of report.entries) {
    if (e.share > 0.01) faults.push(`${e.original}: ${(e.share * 100).toFixed(1)} % of its ink visible (${e.visible} / ${e.total})`);
  }
  if (report.outline.share > 0.01) faults.push(`outline: ${report.outline.changed} / ${report.outline.total} pixels changed`);
  if (report.frame.share > 0.01) faults.push(`frame: ${report.frame.changed} / ${report.frame.total} pixels changed`);
  return faults;
}
