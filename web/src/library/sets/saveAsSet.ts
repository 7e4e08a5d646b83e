import type { BookRecord, SetRecord } from '../records';

export type SaveAsSetState =
  | { kind: 'hidden' }
  | { kind: 'already' | 'update' | 'save'; set: SetRecord | null; wanted: string[]; label: string; hint: string };

/** What the readers' set button shows for the open books, given all stored sets. */
export function saveAsSetState(book: BookRecord, others: readonly BookRecord[], sets: readonly SetRecord[] | null): SaveAsSetState {
  if (!sets || others.length === 0) return { kind: 'hidden' };
  const own = sets.find((s) => s.books.includes(book.id)) ?? null;
  if (own && own.books[0] !== book.id) return { kind: 'hidden' };
  if (others.some((o) => sets.some((s) => s.id !== own?.id && s.books.includes(o.id)))) return { kind: 'hidden' };

  const wanted = [book.id, ...others.map((o) => o.id)];
  if (own && own.books.length === wanted.length && wanted.every((id) => own.books.includes(id))) {
    return {
      kind: 'already',
      set: own,
      wanted,
      label: '已是集合',
      hint: `这几本已经是集合“${own.name}”，在书架上点它就一起打开`,
    };
  }
  if (own) {
    return { kind: 'update', set: own, wanted, label: '更新集合', hint: `把集合“${own.name}”改成现在并列的这几本` };
  }
  return {
    kind: 'save',
    set: null,
    wanted,
    label: '存为集合',
    hint: '把现在并列的这几本收成一个集合，以后在书架上点一下就一起打开',
  };
}
