// Stand-in until the comic reader lands: shows the book's title and a way back.
import type { AiSettings } from '../lib/settings';
import type { BookRecord } from '../library/records';

export interface MangaReaderProps {
  book: BookRecord;
  companions: BookRecord[];
  settings: AiSettings;
  onBack: () => void;
  onOpenSettings: () => void;
}

export function MangaReader({ book, onBack, onOpenSettings }: MangaReaderProps) {
  return (
    <div className="toolbar">
      <button type="button" onClick={onBack}>
        ← 书架
      </button>
      <h1>{book.title}</h1>
      <span className="spacer" />
      <button type="button" onClick={onOpenSettings}>
        设置
      </button>
    </div>
  );
}

export default MangaReader;
