// The two steps of AI page translation the reader's queue calls: preparing a page image and asking
// the model for its translation. Page translation is not connected in this build, so the default
// steps fail with a message the reader shows as the page's error.
import type { AiSettings } from '../../lib/settings';
import type { Box, GlossaryTerm, TranslationEntry, TranslationRecord } from '../../library/records';

/** A numbered mark drawn on the page for the model. */
export interface Mark {
  id: number;
  box: Box;
}

/** A page image made ready for the model: the clean image, the marked one (null: nothing found). */
export interface PreparedPage {
  clean: string;
  marked: string | null;
  marks: Mark[];
  width: number;
  height: number;
}

export interface TranslationContext {
  title: string;
  rtl: boolean;
  pageNumber: number;
  pageCount: number;
  glossary: GlossaryTerm[];
  earlier: { page: number; summary: string }[];
  recent: { page: number; bubbles: TranslationEntry[] }[];
}

export interface PageTranslationRequest {
  imageBase64: string;
  markedImageBase64: string | null;
  marks: Mark[];
  imageWidth: number;
  imageHeight: number;
  context: TranslationContext;
  targetLang: string;
  translateSfx: boolean;
}

export type PreparePage = (blob: Blob) => Promise<PreparedPage>;
export type TranslatePage = (settings: AiSettings, request: PageTranslationRequest) => Promise<TranslationRecord>;

export const NOT_CONNECTED = 'AI 页面翻译尚未接入';

export const preparePage: PreparePage = () => Promise.reject(new Error(NOT_CONNECTED));
export const translatePage: TranslatePage = () => Promise.reject(new Error(NOT_CONNECTED));
