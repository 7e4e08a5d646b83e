// The side panel (对照栏) of the visible pages: for each page its translate button, its state and
// every entry with kind, speaker, source text and translation. Hovering or selecting an entry
// here or on the page marks it on both sides.
import { useEffect, useRef } from 'react';
import type { TranslationKind, TranslationRecord } from '../../library/records';
import type { TranslationStatus } from './translationQueue';
import './translationPanel.css';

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

export const kindLabels: Record<TranslationKind, string> = {
  dialogue: '台词',
  thought: '心声',
  narration: '旁白',
  sfx: '拟声',
  sign: '文字',
};

/** The kind of an entry, read defensively: a stored record may carry anything. */
export const entryKind = (kind: unknown): TranslationKind =>
  typeof kind === 'string' && Object.hasOwn(kindLabels, kind) ? (kind as TranslationKind) : 'dialogue';

export function TranslationPanel({ pages, translations, status, active, onHover, onSelect, onTranslate }: TranslationPanelProps) {
  const activeItem = useRef<HTMLLIElement>(null);
  useEffect(() => {
    activeItem.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [active?.page, active?.index]);

  return (
    <aside className="panel">
      {pages.map((page) => {
        const record = translations.get(page);
        const state = status.get(page);
        const loading = state === 'loading';
        const error = state && state !== 'loading' ? state.error : null;
        return (
          <section key={page} data-page={page}>
            <header>
              <h3>第 {page + 1} 页</h3>
              <button type="button" disabled={loading} onClick={() => onTranslate(page, Boolean(record))}>
                {loading ? '翻译中…' : record ? '重新翻译' : '翻译'}
              </button>
            </header>
            {error !== null && <p className="banner error">{error}</p>}
            {!record && !loading && error === null && <p className="dim">这一页还没有翻译。</p>}
            {record && record.bubbles.length === 0 && <p className="dim">这一页没有文字。</p>}
            {record && record.bubbles.length > 0 && (
              <ol>
                {record.bubbles.map((entry, index) => {
                  const isActive = active !== null && active.page === page && active.index === index;
                  const kind = entryKind(entry.kind);
                  return (
                    <li
                      key={index}
                      ref={isActive ? activeItem : undefined}
                      className={isActive ? 'active' : undefined}
                      onPointerEnter={() => onHover({ page, index })}
                      onPointerLeave={() => onHover(null)}
                      onClick={() => onSelect({ page, index })}
                    >
                      <div className="meta">
                        <span className="index">{index + 1}</span>
                        <span className={`kind ${kind}`}>{kindLabels[kind]}</span>
                        {entry.speaker && <span className="speaker">{entry.speaker}</span>}
                      </div>
                      <p className="original" lang="ja">
                        {entry.original}
                      </p>
                      <p className="translation">{entry.translation}</p>
                    </li>
                  );
                })}
              </ol>
            )}
          </section>
        );
      })}
    </aside>
  );
}
