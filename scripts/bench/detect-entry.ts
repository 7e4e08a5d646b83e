// Page preparation with detection, bundled for the detection benchmark: runs in the app's page and
// in Chromium on the page's own origin, so the runtime's files come from /ort/ there.
import { configureRuntime, createDetector, detectRegions, loadRuntime } from '../../web/src/ai/detect/detector';
import { preparePage } from '../../web/src/ai/detect/prepare';

/** A comic-like page: white with dark panel borders and grey speech-balloon ellipses. */
async function pageImage(width: number, height: number, seed: number): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const c = canvas.getContext('2d')!;
  c.fillStyle = '#fff';
  c.fillRect(0, 0, width, height);
  c.lineWidth = 6;
  for (let i = 0; i < 6; i++) {
    const x = ((seed * 37 + i * 211) % 7) * (width / 8);
    const y = i * (height / 6);
    c.strokeRect(x + 10, y + 10, width / 2, height / 6 - 20);
    c.fillStyle = `rgb(${(i * 40 + seed) % 255}, 200, 220)`;
    c.beginPath();
    c.ellipse(x + width / 4, y + height / 12, width / 10, height / 30, 0, 0, Math.PI * 2);
    c.fill();
  }
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export async function run(modelBase64: string, rounds: number) {
  const model = Uint8Array.from(atob(modelBase64), (ch) => ch.charCodeAt(0));
  const ort = await loadRuntime();
  configureRuntime(ort);
  const started = performance.now();
  const detector = await createDetector(model);
  const load = performance.now() - started;
  const pages = await Promise.all([0, 1, 2].map((i) => pageImage(1200, 1800, i)));
  const whole: number[] = [];
  const detection: number[] = [];
  await preparePage(pages[0], 1568, (canvas) => detectRegions(canvas, detector)); // warm-up
  for (let i = 0; i < rounds; i++) {
    let detect = 0;
    const t0 = performance.now();
    await preparePage(pages[i % pages.length], 1568, async (canvas) => {
      const d0 = performance.now();
      const regions = await detectRegions(canvas, detector);
      detect = performance.now() - d0;
      return regions;
    });
    whole.push(performance.now() - t0);
    detection.push(detect);
  }
  return {
    threads: ort.env.wasm.numThreads,
    isolated: globalThis.crossOriginIsolated === true,
    load,
    page: median(whole),
    detect: median(detection),
  };
}
