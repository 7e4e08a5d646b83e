// A reader's saves of its place: a save that fails is shown in one line until a later one succeeds.
import { useCallback, useState } from 'react';
import { NO_SPACE, StoreError, updateBook, type BookChange } from '../../library/db';
import type { StoredBook } from '../../library/records';
import { errorText } from '../../lib/errorText';
import { useMounted } from '../../lib/useMounted';

export const SAVE_FAILED = '阅读位置没能保存：';
const BOOK_GONE = '这本书已不在书库里';

/** Changes fields of the book's stored record; rejects when the book is no longer stored. */
export async function savePlace(bookId: string, change: BookChange | ((stored: StoredBook) => BookChange)): Promise<void> {
  if (!(await updateBook(bookId, change))) throw new Error(BOOK_GONE);
}

export function saveFailureText(error: unknown): string {
  if (error instanceof StoreError) return error.message;
  if (error instanceof DOMException) {
    if (error.name === 'QuotaExceededError') return NO_SPACE;
    return `书库写入出错（${error.name}：${error.message}）`;
  }
  return errorText(error) || String(error);
}

/**
 * The failure of the latest settled save (null when it succeeded) and `watch`, which passes a
 * save's promise through unchanged while following how it ends.
 */
export function useSaveFailure(): { failure: string | null; watch: <T>(save: Promise<T>) => Promise<T> } {
  const mounted = useMounted();
  const [failure, setFailure] = useState<string | null>(null);
  const watch = useCallback(
    <T,>(save: Promise<T>): Promise<T> => {
      save.then(
        () => mounted.current && setFailure(null),
        (error: unknown) => mounted.current && setFailure(saveFailureText(error)),
      );
      return save;
    },
    [mounted],
  );
  return { failure, watch };
}

export function SaveFailureNotice({ failure }: { failure: string | null }) {
  if (failure === null) return null;
  return (
    <p className="banner error save-failure" role="alert">
      {SAVE_FAILED + failure}
    </p>
  );
}
