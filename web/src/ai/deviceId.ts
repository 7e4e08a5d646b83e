// The device id sent with every gateway request, kept in local storage.
import { readKey, writeKey } from '../lib/storage';

const key = 'folimora.device';
const pattern = /^[A-Za-z0-9_-]{8,64}$/;

/** The stored device id (read at every call); a missing or unfit one is replaced by a new random UUID. */
export function deviceId(): string {
  const stored = readKey(key);
  if (stored !== null && pattern.test(stored)) return stored;
  const fresh = crypto.randomUUID();
  writeKey(key, fresh);
  return fresh;
}
