// The book loader of a reader pane: loads the stored file of a book and parses it.

import { useEffect, useState } from 'react';
import { getBookFile } from '../db';
import { parseBook } from './parseBook';
import type { ParsedBook } from './types';
import { errorText } from '../../lib/errorText';
import { markUnreadable } from '../unreadableBooks';

export const MISSING_FILE = '找不到这本书的文件';

export function useParsedBook(book: { id: string; fileName: string }): {
  parsed: ParsedBook | null;
  error: string | null;
} {
  const [parsed, setParsed] = useState<ParsedBook | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { id, fileName } = book;

  useEffect(() => {
    let live = true;
    (async () => {
      const file = await getBookFile(id);
      if (!file) throw new Error(MISSING_FILE);
      return parseBook(file, fileName);
    })().then(
      (result) => {
        if (live) {
          setParsed(result);
          setError(null);
        } else {
          void result.zip.close().catch(() => undefined);
        }
      },
      (err: unknown) => {
        // The file as stored cannot be read (missing, incomplete, not a book): the shelf says so.
        markUnreadable(id, errorText(err));
        if (live) setError(errorText(err));
      },
    );
    return () => {
      live = false;
    };
  }, [id, fileName]);

  return { parsed, error };
}
