// Page images for a gateway request: upright, at most `maxSide` pixels on the longer side, on
// white, as the Base64 text of a JPEG.

export interface PrepareImageOptions {
  maxSide?: number;
  quality?: number;
}

/** Base64 (standard alphabet, padded), converting the bytes in slices so no call gets too many arguments. */
export function base64OfBytes(bytes: Uint8Array): string {
  const slice = 32768;
  let binary = '';
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  }
  return btoa(binary);
}

/** The output size: scaled down to fit `maxSide`, never enlarged, each side rounded (a half up). */
export function fittedSize(width: number, height: number, maxSide: number): { width: number; height: number } {
  const scale = Math.min(1, maxSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

type AnyCanvas = OffscreenCanvas | HTMLCanvasElement;

function canvasOf(width: number, height: number): AnyCanvas {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function encodeJpeg(canvas: AnyCanvas, quality: number): Promise<Blob> {
  if (!(typeof HTMLCanvasElement !== 'undefined' && canvas instanceof HTMLCanvasElement)) {
    return (canvas as OffscreenCanvas).convertToBlob({ type: 'image/jpeg', quality });
  }
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('图片无法编码成 JPEG'))), 'image/jpeg', quality),
  );
}

/** The Base64 text of a JPEG of `image`, EXIF orientation applied, transparent areas white. */
export async function prepareImage(image: Blob, options: PrepareImageOptions = {}): Promise<string> {
  const { maxSide = 1568, quality = 0.8 } = options;
  const bitmap = await createImageBitmap(image, { imageOrientation: 'from-image' });
  let canvas: AnyCanvas;
  try {
    const { width, height } = fittedSize(bitmap.width, bitmap.height, maxSide);
    canvas = canvasOf(width, height);
    const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!ctx) throw new Error('图片无法绘制：画布不可用');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(bitmap, 0, 0, width, height);
  } finally {
    bitmap.close();
  }
  return base64OfBytes(new Uint8Array(await (await encodeJpeg(canvas, quality)).arrayBuffer()));
}
