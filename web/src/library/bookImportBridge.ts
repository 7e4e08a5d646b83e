// Files picked in the native import dialog reach the page as an event with their paths; the page
// then reads each file once through the native command that serves only just-picked paths.

import { callCommand, inApp, listenEvent } from '../lib/ipc';

export const IMPORT_EVENT = 'import-books';

/** The file's name: the text after the last "/" of its path, or "book" when that is empty. */
export function importedFileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1) || 'book';
}

/** Reads the paths one after another; a path the native side refuses is skipped. */
async function readPicked(paths: readonly unknown[]): Promise<File[]> {
  const files: File[] = [];
  for (const path of paths) {
    if (typeof path !== 'string') continue;
    try {
      const bytes = await callCommand<ArrayBuffer>('read_import', { path });
      files.push(new File([bytes], importedFileName(path)));
    } catch {
      // refused or unreadable: the other files still come in
    }
  }
  return files;
}

/**
 * Hands every non-empty list of files read from one import event to `onFiles`. Returns the
 * function that ends the subscription; called before the subscription is in place, it ends it as
 * soon as it is. Outside the application nothing is subscribed.
 */
export function bookImportBridge(onFiles: (files: File[]) => void): () => void {
  if (!inApp) return () => {};
  let ended = false;
  let unlisten: (() => void) | null = null;
  void listenEvent<unknown>(IMPORT_EVENT, ({ payload }) => {
    if (!Array.isArray(payload)) return;
    // Files already taken from the native side are handed on even if the caller has just
    // unsubscribed: each pick can be read only once.
    void readPicked(payload).then((files) => {
      if (files.length > 0) onFiles(files);
    });
  }).then(
    (stop) => {
      if (ended) stop();
      else unlisten = stop;
    },
    () => {
      // no subscription was made, so there is nothing to end
    },
  );
  return () => {
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}
