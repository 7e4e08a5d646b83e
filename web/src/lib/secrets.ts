// The page's client of the credential store that keeps the user's two API keys.
// In the application the keys live in the system keyring, reached through native commands; in a
// plain browser there is no keyring and the keys live in memory only. Keys never enter page storage.
import { callCommand, inApp } from './ipc';
import { errorText } from './errorText';

export type SecretName = 'anthropic' | 'openai';
export const secretNames: readonly SecretName[] = ['anthropic', 'openai'];

/** A place that keeps keys; an empty value means no entry. Failures reject with a Chinese text. */
export interface SecretStore {
  read(name: SecretName): Promise<string>;
  write(name: SecretName, value: string): Promise<void>;
}

export const nativeSecretStore: SecretStore = {
  async read(name) {
    const value = await callCommand<unknown>('secret_read', { name });
    return typeof value === 'string' ? value : '';
  },
  async write(name, value) {
    await callCommand('secret_write', { name, value });
  },
};

export function memorySecretStore(): SecretStore {
  const entries = new Map<SecretName, string>();
  return {
    async read(name) {
      return entries.get(name) ?? '';
    },
    async write(name, value) {
      if (value) entries.set(name, value);
      else entries.delete(name);
    },
  };
}

export type WriteResult = { ok: true } | { ok: false; error: string };

export interface Keyring {
  /** The key as this page knows it: the last value written during this page's life, else the store's entry. */
  read(name: SecretName): Promise<string>;
  /**
   * Keeps the value for this page's life at once, then writes it to the store. Writes reach the store
   * one at a time in call order, so a later save cannot be overtaken by an earlier one.
   */
  write(name: SecretName, value: string): Promise<WriteResult>;
}

export function createKeyring(store: SecretStore): Keyring {
  const kept = new Map<SecretName, string>();
  let queue: Promise<unknown> = Promise.resolve();
  const inTurn = <T,>(step: () => Promise<T>): Promise<T> => {
    const done = queue.then(step, step);
    queue = done.catch(() => undefined);
    return done;
  };
  return {
    read(name) {
      return inTurn(async () => (kept.has(name) ? kept.get(name)! : store.read(name)));
    },
    write(name, value) {
      kept.set(name, value);
      return inTurn(async (): Promise<WriteResult> => {
        try {
          await store.write(name, value);
          return { ok: true };
        } catch (error) {
          // Only the service name and the store's own text: the key itself is never logged.
          const text = errorText(error);
          console.warn(`[secrets] 无法保存 ${name} 的 API Key：${text}`);
          return { ok: false, error: text };
        }
      });
    },
  };
}

/** The page's one keyring. */
export const keyring: Keyring = createKeyring(inApp ? nativeSecretStore : memorySecretStore());

let gatewayHostOnce: Promise<string> | null = null;

/**
 * The host of the AI gateway that page images are sent to: in the application the host of the relay's
 * base address, in a plain browser the host of this page (its gateway path is on the same origin).
 */
export function gatewayHost(): Promise<string> {
  if (!gatewayHostOnce) {
    gatewayHostOnce = inApp
      ? callCommand<unknown>('gateway_host').then((host) => (typeof host === 'string' ? host : ''))
      : Promise.resolve(location.host);
    gatewayHostOnce.catch(() => {
      gatewayHostOnce = null; // try again the next time the note is shown
    });
  }
  return gatewayHostOnce;
}

/**
 * Whether the AI gateway can be used as it is set up: in the application null when the relay has
 * its access key, else the relay's text of what to set; in a plain browser undefined (its gateway
 * path on this page's origin carries no key of ours, so there is nothing to tell).
 */
export function gatewayAccess(): Promise<string | null | undefined> {
  if (!inApp) return Promise.resolve(undefined);
  return callCommand<unknown>('gateway_access').then((problem) => (typeof problem === 'string' && problem ? problem : null));
}
