// A book's assistant chat between the pane and the library database. Saves of one book are written
// one after another in the order they were asked for, so an older history never lands after a newer
// one; a history whose save has not succeeded stays in memory, so a pane opened again shows it and
// the next save carries it.
import { loadChat, saveChat } from '../../library/db';
import type { ChatMessage } from '../../library/records';

const writes = new Map<string, Promise<void>>();
const unsaved = new Map<string, ChatMessage[]>();

export interface ChatStore {
  load(bookId: string): Promise<ChatMessage[]>;
  save(bookId: string, messages: ChatMessage[]): Promise<void>;
}

const database: ChatStore = { load: loadChat, save: saveChat };

/** Queues a save of a book's whole history; the promise settles after it, and never rejects. */
export function storeChat(bookId: string, messages: ChatMessage[], store: ChatStore = database): Promise<void> {
  unsaved.set(bookId, messages);
  const write = (writes.get(bookId) ?? Promise.resolve())
    .then(() => store.save(bookId, messages))
    .then(
      () => {
        if (unsaved.get(bookId) === messages) unsaved.delete(bookId);
      },
      (err: unknown) => console.error('[chat] saving the conversation failed', err),
    )
    .finally(() => {
      if (writes.get(bookId) === write) writes.delete(bookId);
    });
  writes.set(bookId, write);
  return write;
}

/** A book's history once its queued saves are done: the one in memory when its save failed. */
export async function readChat(bookId: string, store: ChatStore = database): Promise<ChatMessage[]> {
  await writes.get(bookId);
  return unsaved.get(bookId) ?? (await store.load(bookId));
}
