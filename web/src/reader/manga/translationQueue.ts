// The queue that asks AI page translation for pages of the main comic, one page at a time, each with
// the context of the pages translated before it, and stores the results with new glossary terms.
import { checkAiSettings as defaultCheck, type AiSettings } from '../../lib/settings';
import type { GlossaryTerm, TranslationRecord } from '../../library/records';
import type { PageTranslationRequest, PreparePage, TranslatePage, TranslationContext } from './pageTranslation';
import { errorText } from '../../lib/errorText';

/** A page's translation job: absent, queued or running, or the last request's failure. */
export type TranslationStatus = 'loading' | { error: string };

/** What a queued step reads when it starts (not when it was queued). */
export interface QueueSnapshot {
  settings: AiSettings;
  translations: ReadonlyMap<number, TranslationRecord>;
  statuses: ReadonlyMap<number, TranslationStatus>;
  rtl: boolean;
  /** The parsed book's title and page count; null until it is parsed. */
  book: { title: string; pageCount: number } | null;
}

export interface QueueStore {
  saveTranslation(bookId: string, language: string, page: number, record: TranslationRecord): Promise<void>;
  loadGlossary(bookId: string, language: string): Promise<GlossaryTerm[]>;
  /** Changes the stored glossary from its present terms (read and written in one transaction). */
  updateGlossary(bookId: string, language: string, change: (terms: GlossaryTerm[]) => GlossaryTerm[]): Promise<unknown>;
}

export interface QueueDeps {
  bookId: string;
  latest: () => QueueSnapshot;
  /** Sets or clears (undefined) a page's status; the next `latest()` must see it. */
  setStatus: (page: number, status: TranslationStatus | undefined) => void;
  /** Shows a new translation of a page (and drops that page's flipped entries). */
  showTranslation: (page: number, record: TranslationRecord) => void;
  pageBlob: (page: number) => Promise<Blob>;
  preparePage: PreparePage;
  translatePage: TranslatePage;
  store: QueueStore;
  onOpenSettings: () => void;
  checkAiSettings?: (settings: AiSettings) => string | null;
}

export const TRANSLATION_NOT_SAVED = '译文没能保存：';
const GLOSSARY_NOT_SAVED = '术语表没能保存：';
const EARLIER_PAGES = 15;
const RECENT_PAGES = 3;

/** The context of page `page` from the translated pages before it. */
export function translationContext(
  page: number,
  translations: ReadonlyMap<number, TranslationRecord>,
  book: { title: string; pageCount: number },
  rtl: boolean,
  glossary: GlossaryTerm[],
): TranslationContext {
  const before = [...translations.keys()].filter((p) => p < page).sort((a, b) => a - b);
  const older = before.slice(0, Math.max(0, before.length - RECENT_PAGES));
  const earlier = older
    .slice(-EARLIER_PAGES)
    .map((p) => ({ page: p + 1, summary: translations.get(p)!.summary }))
    .filter((e) => e.summary);
  const recent = before.slice(-RECENT_PAGES).map((p) => ({ page: p + 1, bubbles: translations.get(p)!.bubbles }));
  return { title: book.title, rtl, pageNumber: page + 1, pageCount: book.pageCount, glossary, earlier, recent };
}

/** The glossary with the record's terms whose source it lacks appended, or null when none are new. */
export function mergedGlossary(glossary: GlossaryTerm[], terms: GlossaryTerm[]): GlossaryTerm[] | null {
  const known = new Set(glossary.map((t) => t.source));
  const added: GlossaryTerm[] = [];
  for (const term of terms) {
    if (known.has(term.source)) continue;
    known.add(term.source);
    added.push(term);
  }
  return added.length ? [...glossary, ...added] : null;
}

export interface TranslationQueue {
  request(page: number, force: boolean): void;
  /** Settles when every step queued so far has run. */
  idle(): Promise<void>;
}

export function createTranslationQueue(deps: QueueDeps): TranslationQueue {
  let chain: Promise<void> = Promise.resolve();
  const check = deps.checkAiSettings ?? defaultCheck;

  async function step(page: number) {
    const { settings } = deps.latest();
    const language = settings.targetLang;
    try {
      const now = deps.latest();
      if (!now.book) throw new Error('书还没有打开');
      const glossary = await deps.store.loadGlossary(deps.bookId, language);
      const context = translationContext(page, now.translations, now.book, now.rtl, glossary);
      const prepared = await deps.preparePage(await deps.pageBlob(page));
      const request: PageTranslationRequest = {
        imageBase64: prepared.clean,
        markedImageBase64: prepared.marked,
        marks: prepared.marks,
        imageWidth: prepared.width,
        imageHeight: prepared.height,
        context,
        targetLang: language,
        translateSfx: settings.translateSfx,
      };
      const record = await deps.translatePage(settings, request);
      await deps.store.saveTranslation(deps.bookId, language, page, record).catch((error: unknown) => {
        throw new Error(`${TRANSLATION_NOT_SAVED}${errorText(error)}`);
      });
      // Merged into the glossary as stored now, not as read before the page was sent: a change
      // made meanwhile stays.
      const terms = record.terms ?? [];
      if (mergedGlossary(glossary, terms)) {
        await deps.store.updateGlossary(deps.bookId, language, (stored) => mergedGlossary(stored, terms) ?? stored).catch((error: unknown) => {
          throw new Error(`${GLOSSARY_NOT_SAVED}${errorText(error)}`);
        });
      }
      // Stored under the language it was asked in; the reader shows another language by now.
      if (deps.latest().settings.targetLang !== language) return;
      deps.showTranslation(page, record);
      deps.setStatus(page, undefined);
    } catch (err) {
      // The reader's statuses belong to the new language by now: leave them alone.
      if (deps.latest().settings.targetLang !== language) return;
      deps.setStatus(page, { error: errorText(err) });
    }
  }

  return {
    request(page, force) {
      const now = deps.latest();
      if (!now.book) return;
      if (now.statuses.get(page) === 'loading') return;
      if (!force && now.translations.has(page)) return;
      const problem = check(now.settings);
      if (problem) {
        deps.setStatus(page, { error: problem });
        deps.onOpenSettings();
        return;
      }
      deps.setStatus(page, 'loading');
      chain = chain.then(() => step(page));
    },
    idle() {
      return chain;
    },
  };
}
