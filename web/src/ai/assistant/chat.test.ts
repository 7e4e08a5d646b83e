import { afterEach, describe, expect, it } from 'vitest';
import type { ChatMessage } from '../../library/records';
import {
  assistantSystemPrompt,
  cycleScope,
  endLines,
  loadScope,
  NO_ANSWER,
  questionMessages,
  quoteOf,
  recentExchanges,
  stopNotes,
  withAnswer,
} from './chat';

const user = (content: string, quote?: string): ChatMessage => ({ role: 'user', content, ...(quote ? { quote } : {}) });
const ai = (content: string): ChatMessage => ({ role: 'assistant', content });
const exchanges = (n: number) => Array.from({ length: n }, (_, i) => [user(`q${i + 1}`), ai(`a${i + 1}`)]).flat();

describe('recentExchanges', () => {
  it.each([
    ['eight exchanges keep the last six', exchanges(8), ['q3', 'a3', 'q4', 'a4', 'q5', 'a5', 'q6', 'a6', 'q7', 'a7', 'q8', 'a8']],
    ['an unanswered question is left out', [user('q1'), user('q2'), ai('a2')], ['q2', 'a2']],
    ['a blank answer makes no exchange', [user('q1'), ai(' \n'), user('q2'), ai('a2'), user('q3')], ['q2', 'a2']],
    ['two answers in a row pair only once', [user('q1'), ai('a1'), ai('a1b')], ['q1', 'a1']],
    ['an empty history sends nothing', [], []],
  ])('%s', (_name, history, contents) => {
    expect(recentExchanges(history).map((m) => m.content)).toEqual(contents);
  });

  it('resends a quote as a prefix and never the quote field', () => {
    const [q] = recentExchanges([user('这是什么意思？', '雨が降る'), ai('下雨')]);
    expect(q).toEqual({ role: 'user', content: 'Quoted from the book: “雨が降る”\n\n这是什么意思？' });
  });
});

describe('questionMessages', () => {
  const history = [user('q1'), ai('a1'), user('问题', '引用')];

  it('puts the material, the quote and the question into the last message', () => {
    const messages = questionMessages(history, { text: 'EXCERPT' });
    expect(messages.map((m) => m.role)).toEqual(['user', 'assistant', 'user']);
    expect(messages[2]).toEqual({
      role: 'user',
      content:
        '<material>\nEXCERPT\n</material>\n\nThe reader selected this in the book: “引用”\n\n' +
        "The reader's question (answer in the language this question is written in, not the book's):\n问题",
    });
  });

  it.each([
    ['white-space material sends no tags and text material no images', { text: ' \n ' }, undefined, false],
    ['comic pages go with the last message only', { text: 'pages', images: ['AAA', 'BBB'] }, ['AAA', 'BBB'], true],
    ['a comic without pages sends an empty list', { text: 'pages', images: [] }, [], true],
  ])('%s', (_name, material, images, tags) => {
    const messages = questionMessages([user('q1', 'x'), ai('a1'), user('q2')], material);
    expect(messages[2].images).toEqual(images);
    expect('images' in messages[2]).toBe(images !== undefined);
    expect(messages[2].content.startsWith('<material>')).toBe(tags);
    expect(messages.slice(0, 2).every((m) => !('images' in m))).toBe(true);
  });
});

describe('scope', () => {
  afterEach(() => localStorage.clear());

  it('cycles near → chapter → book → near and stores each step', () => {
    const seen: string[] = [];
    let scope = loadScope();
    for (let i = 0; i < 3; i++) {
      scope = cycleScope(scope);
      seen.push(`${scope}:${localStorage.getItem('folimora.assistantScope')}`);
    }
    expect(seen).toEqual(['chapter:chapter', 'book:book', 'near:near']);
  });

  it.each([
    [null, 'near'],
    ['chapter', 'chapter'],
    ['book', 'book'],
    ['near', 'near'],
    ['BOOK', 'near'],
  ])('the stored %j starts as %s', (stored, scope) => {
    if (stored !== null) localStorage.setItem('folimora.assistantScope', stored);
    expect(loadScope()).toBe(scope);
  });
});

describe('quoteOf', () => {
  it.each([
    ['three lines become one', '  第一行\n第二行\r\n\t第三行  ', '第一行 第二行 第三行'],
    ['2000 characters are cut to 1500', 'あ'.repeat(2000), 'あ'.repeat(1500)],
    ['only white space gives nothing', ' \n\u3000 ', ''],
  ])('%s', (_name, selected, quote) => {
    expect(quoteOf(selected)).toBe(quote);
  });
});

describe('the end of an answer', () => {
  it.each([
    ['refusal', '', { note: '', error: stopNotes.refusal }],
    ['content_filter', ' ', { note: '', error: stopNotes.content_filter }],
    ['max_tokens', '很长的回答', { note: stopNotes.max_tokens, error: '' }],
    ['end_turn', '', { note: '', error: NO_ANSWER }],
    [undefined, '', { note: '', error: NO_ANSWER }],
    ['end_turn', '回答', { note: '', error: '' }],
    ['toString', '回答', { note: '', error: '' }],
  ])('stop %j with answer %j', (stop, answer, lines) => {
    expect(endLines(answer, stop)).toEqual(lines);
  });

  it('keeps a blank answer out of the history', () => {
    expect(withAnswer([user('q')], ' \n')).toEqual([user('q')]);
    expect(withAnswer([user('q')], ' a\n')).toEqual([user('q'), ai(' a\n')]);
  });
});

it('has the system prompt of 2008 characters in four blocks', () => {
  expect(assistantSystemPrompt.length).toBe(2008);
  const blocks = assistantSystemPrompt.split('\n\n');
  expect(blocks.length).toBe(4);
  expect(blocks[2].split('\n').filter((l) => l.startsWith('- ')).length).toBe(7);
});
