import { useEffect, useState } from 'react';
import { listBooks } from '../db';
import type { BookRecord } from '../records';
import { kindLabel } from '../shelf/bookInfo';
import { CoverArt } from '../shelf/CoverArt';
import { pickerCandidates, SEARCH_ABOVE, shownCandidates } from './pickerCandidates';
import { useBackdropClose } from './backdrop';
import { errorText } from '../../lib/errorText';
import './sets.css';

export interface BookPickerProps {
  /** Ids not to offer: the books already open. */
  exclude: string[];
  /** True: offer text books; false: offer comics. */
  text: boolean;
  /** The main book: books by its author come first. */
  like?: BookRecord | null;
  onPick: (book: BookRecord) => void;
  onClose: () => void;
}

/** The readers' dialog for choosing a companion book. The caller closes it after a pick. */
export function BookPicker({ exclude, text, like, onPick, onClose }: BookPickerProps) {
  const [candidates, setCandidates] = useState<BookRecord[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const excludeKey = exclude.join('\n');

  useEffect(() => {
    let live = true;
    setCandidates(null);
    listBooks().then(
      (books) => {
        if (live) setCandidates(pickerCandidates(books, excludeKey ? excludeKey.split('\n') : [], text));
      },
      (err: unknown) => {
        if (live) setFailure(`书架读取失败：${errorText(err)}`);
      },
    );
    return () => {
      live = false;
    };
  }, [excludeKey, text]);

  const backdrop = useBackdropClose(onClose);
  const shown = candidates ? shownCandidates(candidates, search, like) : [];

  return (
    <div className="backdrop" {...backdrop}>
      <div className="dialog picker" role="dialog" aria-modal="true">
        <h2>{text ? '选择要并列的书' : '选择要并列的漫画'}</h2>
        {failure && <p className="banner error">{failure}</p>}
        {candidates && candidates.length === 0 && (
          <p className="dim">{`书架上没有别的${text ? '文字书' : '漫画'}。先回书架把另一个版本导入进来。`}</p>
        )}
        {candidates && candidates.length > SEARCH_ABOVE && (
          <input
            type="search"
            className="picker-search"
            placeholder="按书名或作者找"
            value={search}
            autoFocus
            onChange={(e) => setSearch(e.target.value)}
          />
        )}
        {shown.length > 0 && (
          <div className="picker-shelf">
            {shown.map((b) => (
              <button type="button" key={b.id} className="book" onClick={() => onPick(b)}>
                <div className="cover-box">
                  <CoverArt cover={b.cover} title={b.title} kind={kindLabel(b)} />
                </div>
                <div className="book-title" title={b.title}>
                  {b.title}
                </div>
                {!text && <div className="book-meta dim small">{`${b.pageCount} 页`}</div>}
              </button>
            ))}
          </div>
        )}
        <footer>
          <button type="button" onClick={onClose}>
            取消
          </button>
        </footer>
      </div>
    </div>
  );
}
