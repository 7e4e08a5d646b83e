import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { aliasMissingFonts, fontAliasCss, linuxFontAliases } from './platformFonts';

const translatedPageCss = readFileSync(join(__dirname, '../reader/manga/translatedPage.css'), 'utf8');

// The families of a font-family declaration, unquoted.
const families = (list: string) => list.split(',').map((f) => f.trim().replace(/^["']|["']$/g, ''));

afterEach(() => {
  document.querySelectorAll('style[data-platform-fonts]').forEach((s) => s.remove());
});

describe('platform font aliases', () => {
  it('gives every family of the translated page its installed font on Linux', () => {
    const lists = [...translatedPageCss.matchAll(/font-family:([^;]+);/g)].map((m) => families(m[1]));
    expect(lists).toHaveLength(2);
    for (const list of lists) {
      for (const family of list) {
        if (family === 'sans-serif' || family === 'serif' || family.startsWith('Noto ')) continue;
        expect(linuxFontAliases[family], family).toMatch(/^Noto (Sans|Serif) CJK (SC|TC|KR)$/);
      }
      // Sans families go to the sans font, serif ones to the serif font.
      const serif = list.at(-1) === 'serif';
      for (const family of list.filter((f) => linuxFontAliases[f])) {
        expect(linuxFontAliases[family].startsWith(serif ? 'Noto Serif' : 'Noto Sans'), family).toBe(true);
      }
    }
  });

  it('declares one local face a family, covering every weight', () => {
    expect(fontAliasCss({ 'Yuanti SC': 'Noto Sans CJK SC', Batang: 'Noto Serif CJK KR' })).toBe(
      '@font-face { font-family: "Yuanti SC"; src: local("Noto Sans CJK SC"); font-weight: 1 1000; }\n' +
        '@font-face { font-family: "Batang"; src: local("Noto Serif CJK KR"); font-weight: 1 1000; }',
    );
  });

  it('adds the rules in the app on Linux only', () => {
    aliasMissingFonts(undefined);
    aliasMissingFonts('macos');
    expect(document.querySelectorAll('style[data-platform-fonts]')).toHaveLength(0);
    aliasMissingFonts('linux');
    const styles = document.querySelectorAll('style[data-platform-fonts]');
    expect(styles).toHaveLength(1);
    expect(styles[0].textContent).toBe(fontAliasCss(linuxFontAliases));
    expect(styles[0].textContent!.match(/@font-face/g)).toHaveLength(Object.keys(linuxFontAliases).length);
  });
});
