// The messages between the page and the overlay worker, and the steps both sides share.
import type { TranslationEntry } from '../../library/records';
import type { BubbleLayout, DraftLayout } from './analysis';
import { encodePatch } from './patchPng';

export const DECODE_FAILED = '图片解码失败';
export const READ_FAILED = '读不了这一页的图片';

/** An image's natural size in pixels. */
export interface ImageSize {
  width: number;
  height: number;
}

export type EntryBoxes = readonly Pick<TranslationEntry, 'box' | 'bubble'>[];

export interface LayoutRequest {
  id: number;
  image: Blob;
  entries: EntryBoxes;
}

export type LayoutReply =
  | { id: number; layouts: BubbleLayout[]; natural: ImageSize; ms: number; phases: Record<string, number> }
  /** `unsupported`: the worker cannot draw here, the page should do the work itself. */
  | { id: number; error: string; unsupported?: boolean };

/** Encodes the drafts' patches as PNG images. */
export function encodePatches(drafts: DraftLayout[]): Promise<BubbleLayout[]> {
  return Promise.all(drafts.map(async (d) => ({ ...d, patch: d.patch && (await encodePatch(d.patch)) })));
}
