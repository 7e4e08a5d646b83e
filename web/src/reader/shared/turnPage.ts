// A page turn as a View Transition: the turning panes get transition names, the root carries the
// effect and the visual direction, and turnEffects.css animates the snapshots.
import type { TurnEffect } from './readingChoices';
import './turnEffects.css';

let turnsStarted = 0;

export function canAnimateTurns(): boolean {
  return typeof document !== 'undefined' && typeof document.startViewTransition === 'function';
}

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function clearNames(elements: Iterable<HTMLElement>) {
  for (const el of elements) el.style.viewTransitionName = '';
}

/**
 * Runs `update` (which must put the new page into the document before it returns) as an animated
 * turn. `direction` > 0 is a turn towards "next" on screen.
 */
export function turnPage(
  effect: TurnEffect,
  direction: number,
  elements: HTMLElement[],
  update: () => void,
  spread = false,
): void {
  if (effect === 'none' || prefersReducedMotion() || !canAnimateTurns() || document.hidden) {
    update();
    return;
  }
  const turn = ++turnsStarted;
  const root = document.documentElement;
  root.setAttribute('data-turn', effect);
  root.setAttribute('data-turn-dir', direction > 0 ? 'next' : 'prev');
  if (spread) root.setAttribute('data-turn-spread', '');
  else root.removeAttribute('data-turn-spread');

  clearNames(document.querySelectorAll<HTMLElement>('[data-turn-slot]'));
  for (const el of elements) {
    const slot = el.getAttribute('data-turn-slot');
    if (slot) el.style.viewTransitionName = `page-${slot}`;
  }

  const cleanUp = () => {
    if (turn !== turnsStarted) return; // a later turn owns the attributes now
    root.removeAttribute('data-turn');
    root.removeAttribute('data-turn-dir');
    root.removeAttribute('data-turn-spread');
    clearNames(elements);
  };
  const transition = document.startViewTransition(update);
  transition.ready.catch(() => undefined);
  transition.updateCallbackDone.catch((err: unknown) => console.error('[turn]', err));
  transition.finished.then(cleanUp, cleanUp);
}
