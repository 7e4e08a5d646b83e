// SVG pages are never shown as documents: they are drawn to a canvas and shown as PNG images.

import { drawOnWhite } from '../import/images';

/** Longer side of a rasterised SVG page, in pixels. */
export const SVG_PAGE_SIZE = 2400;

function toPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
}

/** A blob that is not an SVG is returned as it is; an SVG becomes a PNG (or stays itself if drawing fails). */
export async function rasterizeSvgPage(blob: Blob): Promise<Blob> {
  if (blob.type !== 'image/svg+xml') return blob;
  try {
    const png = await toPng(await drawOnWhite(blob, SVG_PAGE_SIZE, true));
    return png ?? blob;
  } catch {
    return blob;
  }
}
