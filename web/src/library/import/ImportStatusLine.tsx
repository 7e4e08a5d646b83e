// The running import's status line. A long PDF changes its text with every page, so the text
// lives outside the library screen's state: only this line renders again, not the whole shelf.
import { useState, useSyncExternalStore } from 'react';

export interface StatusText {
  get(): string | null;
  set(text: string | null): void;
  subscribe(notify: () => void): () => void;
}

function createStatusText(): StatusText {
  let text: string | null = null;
  const subscribers = new Set<() => void>();
  return {
    get: () => text,
    set(next) {
      if (next === text) return;
      text = next;
      for (const notify of subscribers) notify();
    },
    subscribe(notify) {
      subscribers.add(notify);
      return () => {
        subscribers.delete(notify);
      };
    },
  };
}

/** A status text of the component's own, the same object for as long as it is mounted. */
export function useStatusText(): StatusText {
  return useState(createStatusText)[0];
}

export function ImportStatusLine({ status }: { status: StatusText }) {
  const text = useSyncExternalStore(status.subscribe, status.get, status.get);
  return text ? <div className="import-status dim small">{text}</div> : null;
}
