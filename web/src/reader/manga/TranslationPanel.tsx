// The side panel (对照栏) of the visible pages: each page's translation state with a button to
// translate it or translate it again.
import type { TranslationRecord } from '../../library/records';
import type { TranslationStatus } from './translationQueue';

export interface EntryRef {
  page: number;
  index: number;
}

export interface TranslationPanelProps {
  pages: number[];
  translations: ReadonlyMap<number, TranslationRecord>;
  status: ReadonlyMap<number, TranslationStatus>;
  active: EntryRef | null;
  onHover: (entry: EntryRef | null) => void;
  onSelect: (entry: EntryRef) => void;
  onTranslate: (page: number, translated: boolean) => void;
}

export function TranslationPanel({ pages, translations, status, onTranslate }: TranslationPanelProps) {
  return (
    <aside className="side-panel">
      {pages.map((page) => {
        const record = translations.get(page);
        const state = status.get(page);
        return (
          <section key={page} className="side-page" data-page={page}>
            <header>
              <span>第 {page + 1} 页</span>
              <button type="button" disabled={state === 'loading'} onClick={() => onTranslate(page, Boolean(record))}>
                {record ? '重新翻译' : '翻译'}
              </button>
            </header>
            {state === 'loading' && <p className="dim small">翻译中…</p>}
            {state && state !== 'loading' && <p className="banner error">{state.error}</p>}
            {!state && (record ? <p className="dim small">{record.bubbles.length} 条译文</p> : <p className="dim small">还没有翻译</p>)}
          </section>
        );
      })}
    </aside>
  );
}
