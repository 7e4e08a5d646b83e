// Small values kept in the page's local storage. Storage may be unavailable (private modes, full
// quota): reads then give null and writes are dropped, so a choice holds for this visit only.

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the value holds for this visit only
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // storage unavailable: nothing was kept
  }
}
