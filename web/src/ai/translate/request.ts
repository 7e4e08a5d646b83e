// What the comic reader's queue hands page translation for one page.
import type { GlossaryTerm, TranslationEntry } from '../../library/records';
import type { Mark } from '../detect/regions';

/** What the model is told about the book around the page. */
export interface TranslationContext {
  title: string;
  rtl: boolean;
  /** This page's number, from 1. */
  pageNumber: number;
  pageCount: number;
  glossary: GlossaryTerm[];
  earlier: { page: number; summary: string }[];
  recent: { page: number; bubbles: TranslationEntry[] }[];
}

export interface PageTranslationRequest {
  /** Base64 JPEG of the page. */
  imageBase64: string;
  /** Base64 JPEG with the numbered marks; null without marks. */
  markedImageBase64: string | null;
  marks: Mark[];
  /** Size in pixels of the images sent: the default base of the reply's coordinates. */
  imageWidth: number;
  imageHeight: number;
  context: TranslationContext;
  targetLang: string;
  translateSfx: boolean;
}
