// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';

// A fake of the page's IPC module: the test fires events and decides each read_import reply.
const ipc = vi.hoisted(() => ({
  inApp: true,
  handler: null as ((event: { payload: unknown }) => void) | null,
  subscribed: null as null | ((stop: () => void) => void),
  stopped: 0,
  reads: [] as { path: string; reply: (bytes: ArrayBuffer) => void; refuse: (text: string) => void }[],
}));

vi.mock('../lib/ipc', () => ({
  get inApp() {
    return ipc.inApp;
  },
  listenEvent: (event: string, handler: (event: { payload: unknown }) => void) => {
    expect(event).toBe('import-books');
    ipc.handler = handler;
    return new Promise<() => void>((resolve) => {
      ipc.subscribed = resolve;
    });
  },
  callCommand: (name: string, args: { path: string }) => {
    expect(name).toBe('read_import');
    return new Promise((reply, refuse) => ipc.reads.push({ path: args.path, reply, refuse }));
  },
}));

const { bookImportBridge, importedFileName } = await import('./bookImportBridge');

const stop = () => {
  ipc.stopped += 1;
};
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const bytes = (text: string) => new TextEncoder().encode(text).buffer as ArrayBuffer;

beforeEach(() => {
  ipc.inApp = true;
  ipc.handler = null;
  ipc.subscribed = null;
  ipc.stopped = 0;
  ipc.reads = [];
});

describe('importedFileName', () => {
  it.each([
    ['/home/读者/书/三体.epub', '三体.epub'],
    ['/tmp/a.b/c.cbz', 'c.cbz'],
    ['plain.pdf', 'plain.pdf'],
    ['/tmp/folder/', 'book'],
    ['', 'book'],
  ])('%s -> %s', (path, name) => {
    expect(importedFileName(path)).toBe(name);
  });
});

describe('bookImportBridge', () => {
  it('reads the paths one after another, skips refusals and hands on the rest once', async () => {
    const received: File[][] = [];
    bookImportBridge((files) => received.push(files));
    ipc.subscribed!(stop);
    ipc.handler!({ payload: ['/books/one.cbz', '/books/two.epub', '/books/three.pdf'] });

    // Only one read is in flight at a time.
    await tick();
    expect(ipc.reads.map((r) => r.path)).toEqual(['/books/one.cbz']);
    ipc.reads[0].reply(bytes('first'));
    await tick();
    expect(ipc.reads.map((r) => r.path)).toEqual(['/books/one.cbz', '/books/two.epub']);
    ipc.reads[1].refuse('这个文件不是刚挑的');
    await tick();
    expect(received).toEqual([]);
    ipc.reads[2].reply(bytes(''));
    await tick();

    expect(received).toHaveLength(1);
    const [files] = received;
    expect(files.map((f) => f.name)).toEqual(['one.cbz', 'three.pdf']);
    expect(await files[0].text()).toBe('first');
    expect(files[1].size).toBe(0);
  });

  it('calls nothing when no file of an event could be read', async () => {
    const onFiles = vi.fn();
    bookImportBridge(onFiles);
    ipc.subscribed!(stop);
    ipc.handler!({ payload: ['/gone.cbz'] });
    await tick();
    ipc.reads[0].refuse('读不了这个文件：No such file or directory');
    await tick();
    expect(onFiles).not.toHaveBeenCalled();
  });

  it('ends the subscription once it is set up when the caller unsubscribed earlier', async () => {
    const unsubscribe = bookImportBridge(() => {});
    unsubscribe();
    expect(ipc.stopped).toBe(0);
    ipc.subscribed!(stop);
    await tick();
    expect(ipc.stopped).toBe(1);
    unsubscribe();
    expect(ipc.stopped).toBe(1);
  });

  it('ends a subscription that is in place', async () => {
    const unsubscribe = bookImportBridge(() => {});
    ipc.subscribed!(stop);
    await tick();
    unsubscribe();
    expect(ipc.stopped).toBe(1);
  });

  it('subscribes to nothing outside the application', () => {
    ipc.inApp = false;
    const unsubscribe = bookImportBridge(() => {});
    expect(ipc.handler).toBeNull();
    unsubscribe();
    expect(ipc.stopped).toBe(0);
  });
});
