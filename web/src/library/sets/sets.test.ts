import { describe, expect, it } from 'vitest';
import type { BookRecord, SetRecord } from '../records';
import { pickerCandidates, shownCandidates } from './pickerCandidates';
import { saveAsSetState } from './saveAsSet';

function book(id: string, author = '', text = false): BookRecord {
  return {
    id, title: `Title ${id}`, author, fileName: id, rtl: false, pageCount: 3, lastPage: 0, addedAt: 0, cover: null,
    ...(text ? { text: { block: 0, frac: 0, progress: 0 } } : {}),
  } as BookRecord;
}

describe('book picker candidates', () => {
  const books = [book('a', 'Kim'), book('b', ' kim '), book('c', ''), book('d', 'Lee'), book('t', 'Kim', true)];

  it('offers books of the wanted kind that are not open', () => {
    expect(pickerCandidates(books, ['a'], false).map((b) => b.id)).toEqual(['b', 'c', 'd']);
    expect(pickerCandidates(books, [], true).map((b) => b.id)).toEqual(['t']);
  });

  it.each([
    ['no like: library order', '', null, ['a', 'b', 'c', 'd']],
    ['same author first, case and blanks ignored', '', book('m', '  LEE'), ['d', 'a', 'b', 'c']],
    ['an author without letters never leads', '', book('m', '   '), ['a', 'b', 'c', 'd']],
    ['an empty-author book is not like an empty author', '', book('m', ''), ['a', 'b', 'c', 'd']],
    ['search by author, trimmed, lower case', '  KIM ', null, ['a', 'b']],
    ['search by title', 'title d', null, ['d']],
    ['search across title and author', 'c ', book('m', 'kim'), ['c']],
  ])('%s', (_name, search, like, ids) => {
    expect(shownCandidates(books.slice(0, 4), search, like).map((b) => b.id)).toEqual(ids);
  });
});

describe('save-as-set button', () => {
  const [m, a, b] = ['m', 'a', 'b'].map((id) => book(id));
  const s = (id: string, books: string[]): SetRecord => ({ id, name: `Set ${id}`, books, createdAt: 0 });

  it.each([
    ['sets not read yet', [a], null, 'hidden', undefined],
    ['no companions', [], [], 'hidden', undefined],
    ['main book second in its set', [a], [s('x', ['a', 'm'])], 'hidden', undefined],
    ['a companion in another set', [a], [s('x', ['m', 'b']), s('y', ['a', 'c'])], 'hidden', undefined],
    ['a companion in a set while the main book has none', [a], [s('y', ['a', 'c'])], 'hidden', undefined],
    ['no set yet', [a, b], [], 'save', ['m', 'a', 'b']],
    ['exactly its set in another order', [b, a], [s('x', ['m', 'a', 'b'])], 'already', ['m', 'b', 'a']],
    ['a third companion added', [a, b], [s('x', ['m', 'a'])], 'update', ['m', 'a', 'b']],
    ['fewer companions than its set', [a], [s('x', ['m', 'a', 'b'])], 'update', ['m', 'a']],
  ])('%s', (_name, others, sets, kind, wanted) => {
    const state = saveAsSetState(m, others, sets);
    expect(state.kind).toBe(kind);
    if (state.kind !== 'hidden') expect(state.wanted).toEqual(wanted);
  });

  it('names the set in its labels', () => {
    expect(saveAsSetState(m, [a], [s('x', ['m', 'a'])])).toMatchObject({
      label: '已是集合',
      hint: '这几本已经是集合“Set x”，在书架上点它就一起打开',
    });
    expect(saveAsSetState(m, [a, b], [s('x', ['m', 'a'])])).toMatchObject({
      label: '更新集合',
      hint: '把集合“Set x”改成现在并列的这几本',
    });
    expect(saveAsSetState(m, [a], [])).toMatchObject({
      label: '存为集合',
      hint: '把现在并列的这几本收成一个集合，以后在书架上点一下就一起打开',
    });
  });
});
