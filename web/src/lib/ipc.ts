// The page's side of the native IPC. The native shell injects its IPC global (window.__KQ_IPC__)
// at document start; its presence is what tells the page it runs inside the application.
// In a plain browser the global is absent and callers take their browser paths.

export interface IpcChannelLike<T> {
  readonly ref: string;
  onmessage: (message: T) => void;
}

interface IpcGlobal {
  os: string;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void) => IpcChannelLike<T>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __KQ_IPC__?: IpcGlobal;
  }
}

const ipc: IpcGlobal | undefined = typeof window !== 'undefined' ? window.__KQ_IPC__ : undefined;

/** True when the page runs inside the application (decided once, when this module loads). */
export const inApp: boolean = ipc !== undefined;

/** The operating system the application runs on ("linux" here), undefined outside it. */
export const appOs: string | undefined = ipc?.os;

/**
 * Calls a native command. Resolves with the reply's value (parsed JSON, text, or an ArrayBuffer
 * for bytes) and rejects with the command's one-line error text (a plain string).
 */
export function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!ipc) return Promise.reject('不在应用里，无法调用原生命令');
  return ipc.invoke(name, args) as Promise<T>;
}

/** An ordered page-side channel to pass as a command argument (messages arrive in index order). */
export function createChannel<T>(onmessage: (message: T) => void): IpcChannelLike<T> {
  if (!ipc) throw new Error('不在应用里，无法创建通道');
  return new ipc.Channel<T>(onmessage);
}

/** Subscribes to a native event; the returned function ends the subscription. */
export async function listenEvent<T>(
  event: string,
  handler: (event: { payload: T }) => void,
): Promise<() => void> {
  if (!ipc) return () => {};
  const unlisten = await ipc.listen(event, handler as (event: { event: string; payload: unknown }) => void);
  return () => {
    void unlisten();
  };
}
