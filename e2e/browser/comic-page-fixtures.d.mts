import type { TranslationEntry, TranslationRecord } from '../../web/src/library/records';

export const GROUND: [number, number, number];
export const BALLOON: [number, number, number];
export const INK: [number, number, number];

export function rasterPng(width: number, height: number, rgb: Buffer): Buffer;

export interface GeneratedBalloon {
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  textWidth: number;
  textHeight: number;
  kind?: TranslationEntry['kind'];
  speaker?: string;
  original: string;
  translation: string;
}
export function comicPage(width: number, height: number, balloons: GeneratedBalloon[]): { png: Buffer; entries: TranslationEntry[]; balloons: GeneratedBalloon[] };
export function record(bubbles: TranslationEntry[], summary?: string): TranslationRecord;
export function busyPage(width: number, height: number, count: number, seed?: number): ReturnType<typeof comicPage>;

export interface OverlayTestPage {
  png: Buffer;
  rgb: Buffer;
  width: number;
  height: number;
  entries: TranslationEntry[];
  detected: TranslationEntry[];
  reply: string;
  masks: { ink: number[][]; outline: number[]; frame: number[] };
}
export function overlayTestPage(): OverlayTestPage;
