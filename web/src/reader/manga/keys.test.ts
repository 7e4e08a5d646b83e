import { describe, expect, it } from 'vitest';
import { readerKeyAction } from './keys';

const field = document.createElement('input');
const body = document.body;

function press(key: string, mods: { ctrl?: boolean; meta?: boolean; alt?: boolean; code?: string; target?: EventTarget } = {}) {
  return { key, code: mods.code ?? '', ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, altKey: !!mods.alt, target: mods.target ?? body };
}

describe('readerKeyAction', () => {
  const ltr = { rtl: false, fullscreen: false, pickerOpen: false };
  it.each([
    ['ArrowRight', ltr, { kind: 'turn', direction: 1 }],
    ['ArrowRight', { ...ltr, rtl: true }, { kind: 'turn', direction: -1 }],
    ['ArrowLeft', { ...ltr, rtl: true }, { kind: 'turn', direction: 1 }],
    [' ', ltr, { kind: 'turn', direction: 1 }],
    ['PageUp', ltr, { kind: 'turn', direction: -1 }],
    ['l', ltr, { kind: 'link' }],
    ['L', ltr, null],
    ['Escape', ltr, null],
    ['Escape', { ...ltr, fullscreen: true }, { kind: 'leaveFullscreen' }],
    ['Enter', ltr, { kind: 'translate' }],
    ['ArrowRight', { ...ltr, pickerOpen: true }, null],
  ] as const)('%j with %j', (key, ctx, expected) => {
    expect(readerKeyAction(press(key), ctx)).toEqual(expected);
  });

  it('leaves text fields and modified keys alone, but fullscreen keys work everywhere', () => {
    expect(readerKeyAction(press(' ', { target: field }), ltr)).toBeNull();
    expect(readerKeyAction(press('ArrowRight', { alt: true }), ltr)).toBeNull();
    expect(readerKeyAction(press('f', { ctrl: true }), ltr)).toBeNull();
    const fullscreen = { kind: 'fullscreen' };
    expect(readerKeyAction(press('f', { ctrl: true, meta: true, code: 'KeyF', target: field }), { ...ltr, pickerOpen: true })).toEqual(fullscreen);
    expect(readerKeyAction(press('F11', { code: 'F11', target: field }), ltr)).toEqual(fullscreen);
  });
});
