// Books whose stored file could not be read in this page's life, with what is wrong. The shelf
// shows them so, and they stay there until the user deletes them.

const unreadable = new Map<string, string>();

export function markUnreadable(bookId: string, reason: string): void {
  unreadable.set(bookId, reason);
}

/** What is wrong with the book's stored file, or undefined when nothing is known to be. */
export function unreadableReason(bookId: string): string | undefined {
  return unreadable.get(bookId);
}

export function forgetUnreadable(bookId: string): void {
  unreadable.delete(bookId);
}
