// Giving a closed book's memory back in the app. The web view's script engine collects a closed
// reader's elements (and the decoded page images they hold) only when it decides to, which can be
// never while the library sits idle; the native side makes it collect and return the freed memory.

import { callCommand, inApp } from './ipc';

/** Long enough for the shelf to paint and read its whole list first: the collection stops the page. */
export const RELEASE_DELAY_MS = 1500;

let timer: ReturnType<typeof setTimeout> | undefined;

/** After a reader closed or a conversion failed: asks once, a moment later, for the memory back (in the app only). */
export function releaseMemorySoon(): void {
  if (!inApp) return;
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = undefined;
    callCommand('memory_collect').catch(() => undefined); // nothing to tell the reader: the engine collects later anyway
  }, RELEASE_DELAY_MS);
}
