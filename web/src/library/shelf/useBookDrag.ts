import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { BookRecord } from '../records';

/** A book being dragged across the shelf. */
export interface DragState {
  book: BookRecord;
  x: number;
  y: number;
  /** The accepted drop target under the pointer ("book:<id>" / "set:<id>"), or none. */
  over: string | null;
}

export const TOUCH_HOLD_MS = 320;
export const TOUCH_SLOP_PX = 10;
export const MOUSE_START_PX = 6;
const TOUCH_CLICK_GRACE_MS = 450;

interface Gesture {
  pointerId: number;
  touch: boolean;
  startX: number;
  startY: number;
  lastX: number;
  lastY: number;
  book: BookRecord;
  dragging: boolean;
  holdTimer: ReturnType<typeof setTimeout> | null;
  end: (drop: boolean) => void;
}

export interface BookDragOptions {
  /** False in pick mode: no drags start. */
  enabled: boolean;
  canDrop: (book: BookRecord, target: string | null) => boolean;
  onDrop: (book: BookRecord, target: string) => void;
}

function dropTargetAt(x: number, y: number): string | null {
  const el = document.elementFromPoint(x, y);
  return el?.closest('[data-drop]')?.getAttribute('data-drop') ?? null;
}

const blockTouchScroll = (e: TouchEvent) => e.preventDefault();

/**
 * Dragging a book onto another book or a set with a mouse (after 6 px) or a finger or pen (after a
 * 320 ms hold without moving 10 px). The click that follows a drag is swallowed.
 */
export function useBookDrag({ enabled, canDrop, onDrop }: BookDragOptions) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const suppress = useRef(false);
  const suppressTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The latest callbacks, so listeners installed at press time see the current shelf.
  const opts = useRef({ canDrop, onDrop });
  opts.current = { canDrop, onDrop };

  const startBookDrag = useCallback(
    (e: ReactPointerEvent, book: BookRecord) => {
      if (!enabled || gesture.current || e.button !== 0 || e.ctrlKey) return;
      const item = e.currentTarget as Element;
      const button = (e.target as Element).closest('button');
      if (button && item.contains(button)) return;

      const touch = e.pointerType !== 'mouse';
      const g: Gesture = {
        pointerId: e.pointerId,
        touch,
        startX: e.clientX,
        startY: e.clientY,
        lastX: e.clientX,
        lastY: e.clientY,
        book,
        dragging: false,
        holdTimer: null,
        end: () => {},
      };

      const over = (x: number, y: number) => {
        const t = dropTargetAt(x, y);
        return opts.current.canDrop(book, t) ? t : null;
      };

      const begin = () => {
        g.dragging = true;
        suppress.current = true;
        if (suppressTimer.current) clearTimeout(suppressTimer.current);
        document.addEventListener('touchmove', blockTouchScroll, { passive: false });
        setDrag({ book, x: g.lastX, y: g.lastY, over: over(g.lastX, g.lastY) });
      };

      const onMove = (ev: PointerEvent) => {
        if (ev.pointerId !== g.pointerId) return;
        g.lastX = ev.clientX;
        g.lastY = ev.clientY;
        if (!touch && (ev.buttons & 1) === 0) {
          g.end(false); // the button was released outside the window
          return;
        }
        if (g.dragging) {
          setDrag({ book, x: ev.clientX, y: ev.clientY, over: over(ev.clientX, ev.clientY) });
          return;
        }
        const moved = Math.hypot(ev.clientX - g.startX, ev.clientY - g.startY);
        if (touch) {
          if (moved >= TOUCH_SLOP_PX) g.end(false); // the finger scrolls the shelf instead
        } else if (moved >= MOUSE_START_PX) {
          begin();
        }
      };

      const onUp = (ev: PointerEvent) => {
        if (ev.pointerId !== g.pointerId) return;
        g.lastX = ev.clientX;
        g.lastY = ev.clientY;
        g.end(true);
      };
      const onCancel = (ev: PointerEvent) => {
        if (ev.pointerId === g.pointerId) g.end(false);
      };
      const onBlur = () => g.end(false);

      g.end = (drop: boolean) => {
        if (gesture.current !== g) return;
        gesture.current = null;
        if (g.holdTimer) clearTimeout(g.holdTimer);
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onUp);
        window.removeEventListener('pointercancel', onCancel);
        window.removeEventListener('blur', onBlur);
        if (!g.dragging) return;
        document.removeEventListener('touchmove', blockTouchScroll);
        setDrag(null);
        // Keep swallowing clicks until the click that belongs to this release has passed.
        suppressTimer.current = setTimeout(
          () => {
            suppress.current = false;
            suppressTimer.current = null;
          },
          touch ? TOUCH_CLICK_GRACE_MS : 0,
        );
        if (drop) {
          const target = over(g.lastX, g.lastY);
          if (target) opts.current.onDrop(book, target);
        }
      };

      gesture.current = g;
      window.addEventListener('pointermove', onMove);
      window.addEventListener('pointerup', onUp);
      window.addEventListener('pointercancel', onCancel);
      window.addEventListener('blur', onBlur);
      if (touch) g.holdTimer = setTimeout(begin, TOUCH_HOLD_MS);
    },
    [enabled],
  );

  // The screen going away ends any gesture and lifts the scroll block.
  useEffect(
    () => () => {
      gesture.current?.end(false);
      if (suppressTimer.current) clearTimeout(suppressTimer.current);
      document.removeEventListener('touchmove', blockTouchScroll);
    },
    [],
  );

  const clicksSuppressed = useCallback(() => suppress.current, []);

  return { drag, startBookDrag, clicksSuppressed };
}
