// The app root with its screens replaced by probes that record their inputs, and the native side
// replaced by a fake IPC global (so the keyring's commands can be held back or refused).
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BookRecord } from './library/records';

type Props = Record<string, any>;
const seen = vi.hoisted(() => ({
  library: [] as Props[],
  manga: [] as Props[],
  text: [] as Props[],
  mounts: { manga: 0, text: 0 },
  onFiles: null as null | ((files: File[]) => void),
}));

vi.mock('./library/LibraryScreen', () => ({
  LibraryScreen: (props: Props) => {
    seen.library.push(props);
    return <div data-screen="library" />;
  },
}));
vi.mock('./library/bookImportBridge', () => ({
  bookImportBridge: (onFiles: (files: File[]) => void) => {
    seen.onFiles = onFiles;
    return () => {
      seen.onFiles = null;
    };
  },
}));
vi.mock('./reader/MangaReader', async () => {
  const { useEffect } = await import('react');
  return {
    MangaReader: (props: Props) => {
      seen.manga.push(props);
      useEffect(() => {
        seen.mounts.manga++;
      }, []);
      return <div data-screen="manga" />;
    },
  };
});
vi.mock('./reader/TextReader', async () => {
  const { useEffect } = await import('react');
  return {
    TextReader: (props: Props) => {
      seen.text.push(props);
      useEffect(() => {
        seen.mounts.text++;
      }, []);
      return <div data-screen="text" />;
    },
  };
});

/** The native side: secret_read waits until `release`, secret_write fails while `down`. */
function installFakeNative(stored: Record<string, string>) {
  const native = {
    stored,
    down: false,
    calls: [] as [string, Record<string, unknown>][],
    release: () => {},
  };
  const held = new Promise<void>((resolve) => (native.release = resolve));
  window.__KQ_IPC__ = {
    os: 'linux',
    async invoke(name: string, args: Record<string, unknown>) {
      native.calls.push([name, args]);
      if (name === 'secret_read') {
        await held;
        return native.stored[args.name as string] ?? '';
      }
      if (name === 'secret_write') {
        if (native.down) throw '系统钥匙串不可用：Cannot autolaunch D-Bus without X11 $DISPLAY';
        if (args.value) native.stored[args.name as string] = args.value as string;
        else delete native.stored[args.name as string];
        return null;
      }
      if (name === 'gateway_host') return 'gateway.example';
      throw `Command ${name} not found`;
    },
    Channel: class {} as any,
    listen: async () => async () => {},
  };
  return native;
}

const comic = (id: string) => ({ id, title: id, pageCount: 3 }) as BookRecord;
const textBook = (id: string) => ({ id, title: id, text: {} }) as BookRecord;
const last = <T,>(list: T[]) => list[list.length - 1];

let root: Root;
let container: HTMLElement;
let native: ReturnType<typeof installFakeNative>;

async function mountApp(stored: Record<string, string> = {}) {
  native = installFakeNative(stored);
  vi.resetModules();
  const { App } = await import('./App');
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root.render(<App />));
}

const screen = () => container.querySelector('[data-screen]')?.getAttribute('data-screen');
const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
const field = (label: string) =>
  [...document.querySelectorAll('label')]
    .find((l) => l.firstChild?.textContent === label)!
    .querySelector('input, select') as HTMLInputElement;

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

beforeEach(() => {
  (globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
  localStorage.clear();
  seen.library.length = seen.manga.length = seen.text.length = 0;
  seen.mounts.manga = seen.mounts.text = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  delete window.__KQ_IPC__;
});

describe('screens', () => {
  it('shows the reader for the open book, keyed by the main book, and returns to the library', async () => {
    await mountApp();
    expect(screen()).toBe('library');

    await act(async () => last(seen.library).onOpen(comic('a'), [comic('b')]));
    expect(screen()).toBe('manga');
    expect(last(seen.manga).book.id).toBe('a');
    expect(last(seen.manga).companions.map((b: BookRecord) => b.id)).toEqual(['b']);

    await act(async () => last(seen.manga).onBack());
    await act(async () => last(seen.library).onOpen(comic('c'), []));
    expect(seen.mounts.manga).toBe(2);

    await act(async () => last(seen.manga).onBack());
    await act(async () => last(seen.library).onOpen(textBook('t'), []));
    expect(screen()).toBe('text');
    expect(last(seen.text)).not.toHaveProperty('settings');
  });

  it('files from the menu close the reader; a second batch before the library took the first is added to it', async () => {
    await mountApp();
    await act(async () => last(seen.library).onOpen(comic('a'), []));
    const [one, two, three] = ['1.cbz', '2.epub', '3.pdf'].map((n) => new File(['x'], n));

    await act(async () => {
      seen.onFiles!([one]);
      seen.onFiles!([two]);
    });
    expect(screen()).toBe('library');
    const handed = last(seen.library);
    expect(handed.incoming).toEqual([one, two]);

    // A batch arriving after that render, but before the library says it took the list, stays.
    await act(async () => seen.onFiles!([three]));
    await act(async () => handed.onImported());
    expect(last(seen.library).incoming).toEqual([three]);
    await act(async () => last(seen.library).onImported());
    expect(last(seen.library).incoming).toEqual([]);
  });
});

describe('settings and keys', () => {
  it('holds 保存 until the saved keys arrived, then shows them and saves them to the keyring only', async () => {
    localStorage.setItem('folimora.settings', JSON.stringify({ provider: 'anthropic' }));
    await mountApp({ anthropic: 'sk-ant-saved' });
    await act(async () => last(seen.library).onOpenSettings());

    expect(button('保存').disabled).toBe(true);
    expect(field('API Key').disabled).toBe(true);

    await act(async () => native.release());
    expect(field('API Key').value).toBe('sk-ant-saved');
    expect(button('保存').disabled).toBe(false);

    await act(async () => typeInto(field('API Key'), ' sk-ant-new '));
    await act(async () => button('保存').click());
    expect(document.querySelector('form.dialog')).toBeNull();
    await act(async () => {});
    expect(native.stored).toEqual({ anthropic: 'sk-ant-new' });
    expect(localStorage.getItem('folimora.settings')).not.toContain('sk-ant');
  });

  it('a key the keyring refuses stays in use for the page; the new settings reach an open comic at once', async () => {
    await mountApp();
    await act(async () => native.release());
    native.down = true;
    await act(async () => last(seen.library).onOpen(comic('a'), []));
    await act(async () => last(seen.manga).onOpenSettings());
    await act(async () => button('自带 API Key（高级）').click());
    await act(async () => typeInto(field('API Key'), 'sk-ant-kept'));
    await act(async () => button('保存').click());
    await act(async () => {});

    expect(last(seen.manga).settings.anthropic.apiKey).toBe('sk-ant-kept');
    expect(last(seen.manga).settings.provider).toBe('anthropic');
    expect(JSON.parse(localStorage.getItem('folimora.settings')!).provider).toBe('anthropic');
    expect(localStorage.getItem('folimora.settings')).not.toContain('sk-ant-kept');

    // Reopened, the dialog still has it.
    await act(async () => last(seen.manga).onOpenSettings());
    expect(field('API Key').value).toBe('sk-ant-kept');
    await act(async () => button('取消').click());
    expect(seen.mounts.manga).toBe(1);
  });
});
