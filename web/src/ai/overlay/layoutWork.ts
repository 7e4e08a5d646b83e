// The messages between the page and the overlay worker, and the steps both sides share.
import type { TranslationEntry } from '../../library/records';
import type { BubbleLayout, DraftLayout, PatchPixels } from './analysis';

export const DECODE_FAILED = '图片解码失败';
export const READ_FAILED = '读不了这一页的图片';

export type EntryBoxes = readonly Pick<TranslationEntry, 'box' | 'bubble'>[];

export interface LayoutRequest {
  id: number;
  image: Blob;
  entries: EntryBoxes;
}

export type LayoutReply =
  | { id: number; layouts: BubbleLayout[]; ms: number }
  /** `unsupported`: the worker cannot draw here, the page should do the work itself. */
  | { id: number; error: string; unsupported?: boolean };

/** Turns the drafts' patch pixels into PNG data URLs with the given encoder. */
export async function encodePatches(
  drafts: DraftLayout[],
  encode: (patch: PatchPixels) => Promise<string> | string,
): Promise<BubbleLayout[]> {
  return Promise.all(
    drafts.map(async (d) => ({ ...d, patch: d.patch && { url: await encode(d.patch), rect: d.patch.rect } })),
  );
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}
