import { describe, expect, it } from 'vitest';
import { titleForLanguage } from './productTitle';

describe('product title', () => {
  it.each([
    ['zh', '青栞书影台'],
    ['zh-CN', '青栞书影台'],
    ['ZH-cn', '青栞书影台'],
    ['zh-Hant-TW', '青栞书影台'],
    ['zh-TW', '青栞书影台'],
    ['zh_CN', 'Kestal Quob'],
    ['zhx', 'Kestal Quob'],
    ['en-US', 'Kestal Quob'],
    ['', 'Kestal Quob'],
  ])('%s -> %s', (language, title) => {
    expect(titleForLanguage(language)).toBe(title);
  });
});
