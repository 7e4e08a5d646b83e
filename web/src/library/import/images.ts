// Small image routines shared by the import, the page cache and page preparation.

/** Natural size assumed for an image without one (an SVG without a size). */
const FALLBACK_WIDTH = 1000;
const FALLBACK_HEIGHT = 1400;
export const COVER_SIZE = 480;
const COVER_QUALITY = 0.8;

/** Decodes an image blob with the web view's own decoder. */
export async function decodeImage(blob: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image;
  } catch {
    throw new Error('图片解码失败');
  } finally {
    URL.revokeObjectURL(url);
  }
}

/**
 * The image drawn on white with its longer side at `size` px; unless `scaleUp`, images are
 * only made smaller.
 */
export async function drawOnWhite(blob: Blob, size: number, scaleUp = false): Promise<HTMLCanvasElement> {
  const image = await decodeImage(blob);
  const width = image.naturalWidth || FALLBACK_WIDTH;
  const height = image.naturalHeight || FALLBACK_HEIGHT;
  let scale = size / Math.max(width, height);
  if (!scaleUp) scale = Math.min(1, scale);
  const canvas = document.createElement('canvas');
  // A very thin image still gets one pixel across, never an empty canvas.
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const context = canvas.getContext('2d');
  if (!context) throw new Error('无法创建画布');
  context.fillStyle = '#fff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas;
}

/** A JPEG thumbnail of at most `size` px on its longer side; transparent areas come out white. */
export async function coverThumbnail(blob: Blob, size = COVER_SIZE): Promise<Blob> {
  const canvas = await drawOnWhite(blob, size);
  const jpeg = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', COVER_QUALITY));
  canvas.width = canvas.height = 0;
  if (!jpeg) throw new Error('封面生成失败');
  return jpeg;
}
