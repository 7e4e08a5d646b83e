// The canvas that pages are drawn on, and their JPEG encoding. Where the web view has
// OffscreenCanvas, the drawn pixels are handed (without a copy) to small workers that encode
// them and compute the archive checksum, so the page's thread can draw the next page
// meanwhile (encoding a page takes about as long as drawing it, hence two workers); else the
// canvas's own encoder is used on the page.

/** Encoding workers, and so the most pages whose JPEG may be under way at once. */
export const ENCODERS = 2;

export interface EncodedPage {
  jpeg: Blob;
  /** CRC-32 of the JPEG's bytes, when the encoder computed it. */
  crc?: number;
}

export interface PageCanvas {
  /** The one canvas every page is drawn on. */
  readonly canvas: HTMLCanvasElement | OffscreenCanvas;
  /** Takes the drawn pixels at once (the canvas may be drawn again) and encodes them. */
  encode(): Promise<EncodedPage | null>;
  close(): void;
}

const WORKER_SOURCE = `
const table = new Uint32Array(256);
for (let n = 0; n < 256; n++) {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  table[n] = c >>> 0;
}
function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
onmessage = async ({ data: { id, bitmap, quality } }) => {
  let jpeg = null, crc = 0;
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const renderer = canvas.getContext('bitmaprenderer');
    if (renderer) renderer.transferFromImageBitmap(bitmap);
    else canvas.getContext('2d').drawImage(bitmap, 0, 0);
    jpeg = await canvas.convertToBlob({ type: 'image/jpeg', quality });
    crc = crc32(new Uint8Array(await jpeg.arrayBuffer()));
  } catch {
    jpeg = null;
  }
  postMessage({ id, jpeg, crc });
};`;

function pageCanvasOnPage(quality: number): PageCanvas {
  const canvas = document.createElement('canvas');
  return {
    canvas,
    // toBlob copies the pixels when it is called.
    encode: () =>
      new Promise((resolve) => canvas.toBlob((jpeg) => resolve(jpeg && { jpeg }), 'image/jpeg', quality)),
    close: () => {
      canvas.width = canvas.height = 0; // give the bitmap back now, not at the next collection
    },
  };
}

function pageCanvasWithWorkers(quality: number): PageCanvas | null {
  const url = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
  const workers: Worker[] = [];
  try {
    for (let i = 0; i < ENCODERS; i++) workers.push(new Worker(url));
  } catch {
    for (const worker of workers) worker.terminate();
    return null;
  } finally {
    URL.revokeObjectURL(url);
  }
  const canvas = new OffscreenCanvas(1, 1);
  const waiting = new Map<number, (page: EncodedPage | null) => void>();
  let next = 0;
  const failAll = () => {
    for (const resolve of waiting.values()) resolve(null);
    waiting.clear();
  };
  for (const worker of workers) {
    worker.onmessage = ({ data }: MessageEvent<{ id: number; jpeg: Blob | null; crc: number }>) => {
      waiting.get(data.id)?.(data.jpeg && { jpeg: data.jpeg, crc: data.crc });
      waiting.delete(data.id);
    };
    worker.onerror = failAll;
  }
  return {
    canvas,
    encode() {
      const id = next++;
      let bitmap: ImageBitmap;
      try {
        bitmap = canvas.transferToImageBitmap();
      } catch {
        return Promise.resolve(null);
      }
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        workers[id % workers.length].postMessage({ id, bitmap, quality }, [bitmap]);
      });
    },
    close() {
      for (const worker of workers) worker.terminate();
      failAll();
      canvas.width = canvas.height = 0;
    },
  };
}

export function createPageCanvas(quality: number): PageCanvas {
  const offscreen =
    typeof OffscreenCanvas === 'function' && typeof OffscreenCanvas.prototype.transferToImageBitmap === 'function';
  return (offscreen && pageCanvasWithWorkers(quality)) || pageCanvasOnPage(quality);
}
