// Stand-in until the text reader lands: shows the book's title and a way back.
import type { BookRecord } from '../library/records';
import { SkinButton } from '../lib/skin';

export interface TextReaderProps {
  book: BookRecord;
  companions: BookRecord[];
  onBack: () => void;
}

export function TextReader({ book, onBack }: TextReaderProps) {
  return (
    <div className="toolbar">
      <button type="button" onClick={onBack}>
        ← 书架
      </button>
      <h1>{book.title}</h1>
      <span className="spacer" />
      <SkinButton />
    </div>
  );
}

export default TextReader;
