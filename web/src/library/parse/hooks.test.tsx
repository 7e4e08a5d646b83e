import { Blob as NodeBlob } from 'node:buffer';
import { act, useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ParsedBook } from './types';
// @ts-expect-error the generator is plain JavaScript
import { comic, zipBytes } from '../../../../scripts/fixtures/make-books.mjs';

const files = new Map<string, Blob>();
const gates = new Map<string, Promise<void>>();
vi.mock('../db', () => ({
  getBookFile: async (id: string) => {
    await gates.get(id);
    return files.get(id);
  },
}));

const { useParsedBook } = await import('./useParsedBook');
const { KEPT_PAGES, usePageImages } = await import('./usePageImages');
const { parseBook } = await import('./parseBook');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const blobOf = (bytes: Uint8Array) => new NodeBlob([bytes]) as unknown as Blob;
const settle = () => act(async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 5)); });
/** Lets the hooks work until `done` holds (or two seconds pass). */
const until = async (done: () => boolean) => {
  for (let i = 0; i < 100 && !done(); i++) await settle();
};

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  root = createRoot(host);
  files.clear();
  gates.clear();
});
afterEach(() => act(() => root.unmount()));

describe('useParsedBook', () => {
  let seen: Array<{ parsed: ParsedBook | null; error: string | null }> = [];
  function Probe(props: { id: string; fileName: string }) {
    const state = useParsedBook(props);
    useEffect(() => { seen.push(state); });
    return null;
  }
  beforeEach(() => { seen = []; });

  it('reports a missing file', async () => {
    await act(() => root.render(<Probe id="none" fileName="x.cbz" />));
    await until(() => seen.at(-1)?.error != null);
    expect(seen.at(-1)).toEqual({ parsed: null, error: '找不到这本书的文件' });
  });

  it('reports a parse failure with its message', async () => {
    files.set('bad', blobOf(zipBytes([{ name: 'a.txt', data: 'x' }])));
    await act(() => root.render(<Probe id="bad" fileName="x.cbz" />));
    await until(() => seen.at(-1)?.error != null);
    expect(seen.at(-1)?.error).toBe('压缩包里没有找到图片');
  });

  it('drops the result of a book that was replaced before it finished', async () => {
    let open!: () => void;
    gates.set('slow', new Promise<void>((r) => { open = r; }));
    files.set('slow', blobOf(comic(2)));
    files.set('fast', blobOf(comic(3)));
    await act(() => root.render(<Probe id="slow" fileName="slow.cbz" />));
    await act(() => root.render(<Probe id="fast" fileName="fast.cbz" />));
    await until(() => seen.at(-1)?.parsed != null);
    expect(seen.at(-1)?.parsed?.title).toBe('fast');
    open();
    await settle();
    await settle();
    expect(seen.at(-1)?.parsed?.title).toBe('fast');
    expect(seen.some((s) => s.parsed?.title === 'slow')).toBe(false);
  });
});

describe('usePageImages', () => {
  let latest: { urls: Map<number, string>; pageBlob: (i: number) => Promise<Blob> } | null = null;
  function Pages(props: { parsed: ParsedBook | null; wanted: number[] }) {
    latest = usePageImages(props.parsed, props.wanted);
    return null;
  }

  it('reads wanted pages once, keeps them, and revokes every URL when the reader closes', async () => {
    let n = 0;
    const made: string[] = [];
    const revoked: string[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => { const u = `blob:page-${n++}`; made.push(u); return u; });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((u) => { revoked.push(u); });
    const parsed = await parseBook(blobOf(comic(5)), 'c.cbz');
    const read = vi.spyOn(parsed.zip, 'blob');

    await act(() => root.render(<Pages parsed={null} wanted={[0]} />));
    await settle();
    expect(latest!.urls.size).toBe(0);

    await act(() => root.render(<Pages parsed={parsed} wanted={[0, 1]} />));
    await until(() => latest!.urls.size === 2);
    expect([...latest!.urls.keys()].sort()).toEqual([0, 1]);
    await act(() => root.render(<Pages parsed={parsed} wanted={[1, 2]} />));
    await until(() => latest!.urls.size === 3);
    expect([...latest!.urls.keys()].sort()).toEqual([0, 1, 2]);
    expect(latest!.pageBlob(2)).toBe(latest!.pageBlob(2));
    expect((await latest!.pageBlob(2)).type).toBe('image/png');
    expect(read).toHaveBeenCalledTimes(3);

    // A page that cannot be read keeps its failure and is not read again.
    await expect(latest!.pageBlob(9)).rejects.toThrow();
    expect(latest!.pageBlob(9)).toBe(latest!.pageBlob(9));

    await act(() => root.unmount());
    expect(revoked.sort()).toEqual(made.sort());
    root = createRoot(host);
  });

  it('keeps URLs only for the pages wanted lately, while every page read keeps its blob', async () => {
    const revoked: number[] = [];
    let n = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:page-${n++}`);
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((u) => { revoked.push(Number(u.slice('blob:page-'.length))); });
    const pages = KEPT_PAGES + 4;
    const parsed = await parseBook(blobOf(comic(pages)), 'c.cbz');
    const read = vi.spyOn(parsed.zip, 'blob');
    // Read through page by page, each with its next page, as the reader asks.
    for (let page = 0; page < pages - 1; page++) {
      await act(() => root.render(<Pages parsed={parsed} wanted={[page, page + 1]} />));
      await until(() => latest!.urls.has(page) && latest!.urls.has(page + 1));
    }
    const shown = [...latest!.urls.keys()].sort((a, b) => a - b);
    expect(shown.length).toBeLessThanOrEqual(KEPT_PAGES + 2);
    expect(shown).toContain(pages - 1);
    expect(shown).not.toContain(0);
    expect(revoked.length).toBe(n - latest!.urls.size);
    // A page turned back to comes from its kept blob, not from the archive again.
    const readsBefore = read.mock.calls.length;
    await act(() => root.render(<Pages parsed={parsed} wanted={[0, 1]} />));
    await until(() => latest!.urls.has(0));
    expect(latest!.urls.has(0)).toBe(true);
    expect(read.mock.calls.length).toBe(readsBefore);
  }, 20_000);
});
