// The two steps of AI page translation the reader's queue calls: preparing a page image (scaled,
// with the detector's numbered marks) and asking the chosen chat model for its translation.
import { preparePage as prepare, type PreparedPage } from '../../ai/detect/prepare';
import { translatePage as translate } from '../../ai/translate/translatePage';
import type { AiSettings } from '../../lib/settings';
import type { TranslationRecord } from '../../library/records';
import type { PageTranslationRequest } from '../../ai/translate/request';

export type { Mark } from '../../ai/detect/regions';
export type { PreparedPage } from '../../ai/detect/prepare';
export type { PageTranslationRequest, TranslationContext } from '../../ai/translate/request';

export type PreparePage = (blob: Blob) => Promise<PreparedPage>;
export type TranslatePage = (settings: AiSettings, request: PageTranslationRequest) => Promise<TranslationRecord>;

export const preparePage: PreparePage = (blob) => prepare(blob);
export const translatePage: TranslatePage = translate;
