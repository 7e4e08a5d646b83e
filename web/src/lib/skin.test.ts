import { describe, expect, it } from 'vitest';
import { applySkin, normalizeSkin } from './skin';

describe('normalizeSkin', () => {
  it.each<[unknown, string]>([
    ['paper', 'paper'],
    ['graphite', 'graphite'],
    ['ink', 'ink'],
    ['grafite', 'paper'],
    ['Graphite', 'paper'],
    ['', 'paper'],
    [null, 'paper'],
    [undefined, 'paper'],
  ])('%s -> %s', (value, expected) => {
    expect(normalizeSkin(value)).toBe(expected);
  });
});

describe('applySkin', () => {
  it('sets the root attribute and the theme colour', () => {
    const meta = document.createElement('meta');
    meta.name = 'theme-color';
    document.head.append(meta);
    applySkin('ink');
    expect(document.documentElement.getAttribute('data-skin')).toBe('ink');
    expect(meta.content).toBe('#161618');
    meta.remove();
    applySkin('graphite'); // no meta: nothing to set, no failure
    expect(document.documentElement.getAttribute('data-skin')).toBe('graphite');
  });
});
