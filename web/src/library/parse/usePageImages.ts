// The page cache of a comic pane: pages are read from the archive when first wanted and their blobs
// kept until the book changes or the reader closes; object URLs only for the pages shown lately.

import { useCallback, useEffect, useRef, useState } from 'react';
import { zipEntryBlob } from '../import/zipEntryBlob';
import { rasterizeSvgPage } from './rasterize';
import type { ParsedBook } from './types';

/** Reads pages of one book, one kept promise per page (kept also when it fails). */
export function pageReader(parsed: ParsedBook): (index: number) => Promise<Blob> {
  const cache = new Map<number, Promise<Blob>>();
  return (index) => {
    let promise = cache.get(index);
    if (!promise) {
      const path = parsed.pages[index];
      promise =
        path === undefined
          ? Promise.reject(new Error(`没有第 ${index + 1} 页`))
          : zipEntryBlob(parsed.zip, path).then(rasterizeSvgPage);
      promise.catch(() => undefined); // a failed page is reported to whoever awaits it, not as unhandled
      cache.set(index, promise);
    }
    return promise;
  };
}

/** Object URLs kept for pages no longer wanted, the most recently made ones. */
export const KEPT_PAGES = 12;

const noBook = () => Promise.reject(new Error('书还没有打开'));

export function usePageImages(
  parsed: ParsedBook | null,
  wanted: number[],
): { urls: Map<number, string>; pageBlob: (index: number) => Promise<Blob> } {
  const [urls, setUrls] = useState<Map<number, string>>(() => new Map());
  const readerRef = useRef<{ book: ParsedBook | null; read: (index: number) => Promise<Blob> }>({
    book: null,
    read: noBook,
  });
  if (readerRef.current.book !== parsed) {
    readerRef.current = { book: parsed, read: parsed ? pageReader(parsed) : noBook };
  }
  const read = readerRef.current.read;
  const made = useRef(new Map<number, string>());
  const wantedKey = wanted.join(',');

  // A new book: revoke every URL made for the one before.
  useEffect(() => {
    const forBook = made.current;
    return () => {
      for (const url of forBook.values()) URL.revokeObjectURL(url);
      forBook.clear();
      made.current = new Map();
      setUrls(new Map());
    };
  }, [parsed]);

  useEffect(() => {
    if (!parsed) return;
    let current = true;
    const forBook = made.current;
    const wantedNow = wantedKey ? wantedKey.split(',').map(Number) : [];
    // Only the pages shown lately keep their URLs (and so their decoded images): a long comic read
    // end to end would otherwise hold every page it showed. The blobs stay, so a page comes back at once.
    const keep = new Set(wantedNow);
    const dropped = [...forBook.keys()].filter((index) => !keep.has(index));
    if (dropped.length > KEPT_PAGES) {
      for (const index of dropped.slice(0, dropped.length - KEPT_PAGES)) {
        URL.revokeObjectURL(forBook.get(index)!);
        forBook.delete(index);
      }
      setUrls(new Map(forBook));
    }
    for (const index of wantedNow) {
      if (forBook.has(index)) continue;
      read(index).then(
        (blob) => {
          if (!current || forBook.has(index) || made.current !== forBook) return;
          forBook.delete(index); // most recently wanted last
          forBook.set(index, URL.createObjectURL(blob));
          setUrls(new Map(forBook));
        },
        () => undefined,
      );
    }
    return () => {
      current = false;
    };
  }, [parsed, wantedKey, read]);

  const pageBlob = useCallback((index: number) => read(index), [read]);
  return { urls, pageBlob };
}
