// A comic page made ready for the translation model: scaled, encoded as JPEG, and, when the
// detector finds regions, a second copy with a numbered red frame around each of them.
import { drawOnWhite } from '../../library/import/images';
import { errorText } from '../../lib/errorText';
import { detectRegions as defaultDetect } from './detector';
import { pairRegions, type DetectedRegions, type Mark } from './regions';

export interface PreparedPage {
  /** Base64 JPEG of the page, no data-URL prefix. */
  clean: string;
  /** Base64 JPEG of the same canvas with the marks drawn; null without marks. */
  marked: string | null;
  width: number;
  height: number;
  /** Mark n is element n − 1; empty when detection failed or found nothing. */
  marks: Mark[];
}

export const MAX_SIDE = 1568;
const JPEG_QUALITY = 0.92;
const MARK_COLOUR = '#e11';

export function jpegBase64(canvas: HTMLCanvasElement): string {
  const url = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  return url.slice(url.indexOf(',') + 1);
}

/** Red frames with their numbers just outside the top-left corner, kept inside the page. */
export function drawMarks(context: CanvasRenderingContext2D, marks: readonly Mark[], width: number, height: number) {
  const size = Math.max(13, Math.round(0.013 * Math.max(width, height)));
  context.font = `bold ${size}px sans-serif`;
  context.textBaseline = 'top';
  context.lineWidth = 2;
  marks.forEach((mark, i) => {
    const [x1, y1, x2, y2] = mark.box;
    const x = (x1 / 1000) * width;
    const y = (y1 / 1000) * height;
    context.strokeStyle = MARK_COLOUR;
    context.strokeRect(x, y, ((x2 - x1) / 1000) * width, ((y2 - y1) / 1000) * height);
    const label = String(i + 1);
    const labelWidth = context.measureText(label).width + 6;
    const left = Math.max(0, Math.min(width - labelWidth, x - labelWidth));
    const top = Math.max(0, y - size - 4);
    context.fillStyle = MARK_COLOUR;
    context.fillRect(left, top, labelWidth, size + 4);
    context.fillStyle = '#fff';
    context.fillText(label, left + 3, top + 2);
  });
}

export async function preparePage(
  image: Blob,
  maxSide = MAX_SIDE,
  detect: (canvas: HTMLCanvasElement) => Promise<DetectedRegions> = defaultDetect,
): Promise<PreparedPage> {
  const canvas = await drawOnWhite(image, maxSide);
  const { width, height } = canvas;
  try {
    const clean = jpegBase64(canvas);
    let marks: Mark[] = [];
    try {
      marks = pairRegions(await detect(canvas));
    } catch (error) {
      // Detection only helps: without it the model locates the text itself.
      console.warn(`对话框检测不可用，改由翻译模型定位：${errorText(error)}`);
    }
    if (!marks.length) return { clean, marked: null, width, height, marks };
    const context = canvas.getContext('2d');
    if (!context) throw new Error('无法创建画布');
    drawMarks(context, marks, width, height);
    return { clean, marked: jpegBase64(canvas), width, height, marks };
  } finally {
    canvas.width = canvas.height = 0;
  }
}
