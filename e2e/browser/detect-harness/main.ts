// Page preparation and detection alone on a page, over the real runtime and the detector model the
// test server serves (a generated one).
import { preparePage } from '../../../web/src/ai/detect/prepare';

/** A PNG of `width` × `height` with each quarter filled in one colour. */
async function quarters(width: number, height: number, colours: string[]): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d')!;
  const [w, h] = [width / 2, height / 2];
  colours.forEach((colour, i) => {
    context.fillStyle = colour;
    context.fillRect((i % 2) * w, Math.floor(i / 2) * h, w, h);
  });
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
}

/** The decoded size and the colour at a point (fractions of the image) of a Base64 JPEG. */
async function probe(base64: string, points: [number, number][]) {
  const image = new Image();
  image.src = `data:image/jpeg;base64,${base64}`;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d')!;
  context.drawImage(image, 0, 0);
  const colours = points.map(([x, y]) => [...context.getImageData(Math.floor(x * canvas.width), Math.floor(y * canvas.height), 1, 1).data.slice(0, 3)]);
  return { width: image.naturalWidth, height: image.naturalHeight, colours };
}

Object.assign(window, {
  harness: {
    async prepare(width: number, height: number, colours: string[], probes: [number, number][] = []) {
      const warnings: string[] = [];
      const warn = console.warn;
      console.warn = (...args: unknown[]) => warnings.push(args.join(' '));
      try {
        const page = await preparePage(await quarters(width, height, colours));
        return {
          width: page.width,
          height: page.height,
          marks: page.marks,
          clean: await probe(page.clean, probes),
          marked: page.marked ? await probe(page.marked, probes) : null,
          warnings,
        };
      } finally {
        console.warn = warn;
      }
    },
  },
});
