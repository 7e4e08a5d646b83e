// A book's assistant chat between the pane and the library database. Saves of one book are written
// one after another in the order they were asked for, so an older history never lands after a newer
// one; a history whose save has not succeeded stays in memory, so a pane opened again shows it and
// the next save carries it.
import { loadChat, saveChat } from '../../library/db';
import type { ChatMessage } from '../../library/records';
import { errorText } from '../../lib/errorText';

export const CHAT_NOT_SAVED = '对话没能保存：';

const writes = new Map<string, Promise<void>>();
const unsaved = new Map<string, ChatMessage[]>();

export interface ChatStore {
  load(bookId: string): Promise<ChatMessage[]>;
  save(bookId: string, messages: ChatMessage[]): Promise<void>;
}

const database: ChatStore = { load: loadChat, save: saveChat };

/**
 * Queues a save of a book's whole history; the promise settles after it and never rejects: it
 * resolves with the text to show when the save failed (what was not saved and why), else null.
 */
export function storeChat(bookId: string, messages: ChatMessage[], store: ChatStore = database): Promise<string | null> {
  unsaved.set(bookId, messages);
  const write = (writes.get(bookId) ?? Promise.resolve())
    .then(() => store.save(bookId, messages))
    .then(
      () => {
        if (unsaved.get(bookId) === messages) unsaved.delete(bookId);
        return null;
      },
      (err: unknown) => {
        console.error('[chat] saving the conversation failed', err);
        return CHAT_NOT_SAVED + errorText(err);
      },
    );
  const queued = write.then(() => undefined);
  writes.set(bookId, queued);
  void queued.finally(() => {
    if (writes.get(bookId) === queued) writes.delete(bookId);
  });
  return write;
}

/** A book's history once its queued saves are done: the one in memory when its save failed. */
export async function readChat(bookId: string, store: ChatStore = database): Promise<ChatMessage[]> {
  await writes.get(bookId);
  return unsaved.get(bookId) ?? (await store.load(bookId));
}
