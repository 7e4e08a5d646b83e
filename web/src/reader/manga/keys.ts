// The comic reader's keys: which action a key press asks for, or none (then the press keeps its
// default behaviour).

export type ReaderKeyAction =
  | { kind: 'fullscreen' }
  | { kind: 'turn'; direction: 1 | -1 }
  | { kind: 'link' | 'fitWidth' | 'leaveFullscreen' | 'translations' | 'panel' | 'translate' };

export interface KeyContext {
  rtl: boolean;
  fullscreen: boolean;
  pickerOpen: boolean;
}

type KeyLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'target'>;

function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const el = target as HTMLElement;
  return Boolean(el.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])')) || el.isContentEditable === true;
}

export function readerKeyAction(e: KeyLike, ctx: KeyContext): ReaderKeyAction | null {
  // Control+Meta+F (the physical F key) and F11 work wherever the focus is.
  if ((e.code === 'KeyF' && e.ctrlKey && e.metaKey) || e.key === 'F11') return { kind: 'fullscreen' };
  if (isEditable(e.target) || e.metaKey || e.ctrlKey || e.altKey || ctx.pickerOpen) return null;
  switch (e.key) {
    case 'ArrowLeft':
      return { kind: 'turn', direction: ctx.rtl ? 1 : -1 };
    case 'ArrowRight':
      return { kind: 'turn', direction: ctx.rtl ? -1 : 1 };
    case ' ':
    case 'PageDown':
    case 'ArrowDown':
      return { kind: 'turn', direction: 1 };
    case 'PageUp':
    case 'ArrowUp':
      return { kind: 'turn', direction: -1 };
    case 'l':
      return { kind: 'link' };
    case 'w':
      return { kind: 'fitWidth' };
    case 'f':
      return { kind: 'fullscreen' };
    case 'Escape':
      return ctx.fullscreen ? { kind: 'leaveFullscreen' } : null;
    case 't':
      return { kind: 'translations' };
    case 's':
      return { kind: 'panel' };
    case 'Enter':
      return { kind: 'translate' };
    default:
      return null;
  }
}
