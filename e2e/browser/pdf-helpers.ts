// Helpers of the PDF and import browser tests: the built conversion module, archives, JPEG sizes.
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { TextWriter, Uint8ArrayReader, Uint8ArrayWriter, ZipReader, type FileEntry } from '@zip.js/zip.js';
import type { Page } from '@playwright/test';

const assets = fileURLToPath(new URL('../../dist/assets/', import.meta.url));

/** Page path of the built conversion chunk (loaded on first use, so not in the page yet). */
export function conversionChunk(): string {
  const name = readdirSync(assets).find((f) => /^pdfToBook-.*\.js$/.test(f));
  if (!name) throw new Error('no pdfToBook chunk in dist/assets: run the web build first');
  return `/assets/${name}`;
}

export interface Converted {
  name?: string;
  type?: string;
  bytes?: Uint8Array;
  error?: string;
}

/** Converts the PDF bytes in the page with the built module, as the import does. */
export async function convertInPage(page: Page, name: string, pdf: Buffer): Promise<Converted> {
  const result = await page.evaluate(
    async ({ chunk, name, data }) => {
      const { pdfToBook } = await import(chunk);
      const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name, { type: 'application/pdf' });
      try {
        const out: File = await pdfToBook(file);
        const bytes = new Uint8Array(await out.arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { name: out.name, type: out.type, data: btoa(binary) };
      } catch (err) {
        return { error: err instanceof Error ? err.message : String(err) };
      }
    },
    { chunk: conversionChunk(), name, data: pdf.toString('base64') },
  );
  if ('error' in result) return { error: result.error };
  return { name: result.name, type: result.type, bytes: new Uint8Array(Buffer.from(result.data!, 'base64')) };
}

export interface ArchiveEntry {
  name: string;
  stored: boolean;
  bytes: Uint8Array;
}

/** Every entry of a ZIP archive in order, checksums checked. */
export async function readArchive(bytes: Uint8Array): Promise<ArchiveEntry[]> {
  const reader = new ZipReader(new Uint8ArrayReader(bytes), { checkCrc32: true, useWebWorkers: false });
  const out: ArchiveEntry[] = [];
  for (const entry of (await reader.getEntries()) as FileEntry[]) {
    out.push({ name: entry.filename, stored: entry.compressionMethod === 0, bytes: await entry.getData(new Uint8ArrayWriter()) });
  }
  await reader.close();
  return out;
}

export async function archiveTexts(bytes: Uint8Array): Promise<Map<string, string>> {
  const reader = new ZipReader(new Uint8ArrayReader(bytes), { useWebWorkers: false });
  const texts = new Map<string, string>();
  for (const entry of (await reader.getEntries()) as FileEntry[]) texts.set(entry.filename, await entry.getData(new TextWriter()));
  await reader.close();
  return texts;
}

/** [width, height] of a JPEG from its start-of-frame segment. */
export function jpegSize(bytes: Uint8Array): [number, number] | null {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  for (let p = 2; p + 9 < bytes.length && bytes[p] === 0xff; ) {
    const m = bytes[p + 1];
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
      return [(bytes[p + 7] << 8) | bytes[p + 8], (bytes[p + 5] << 8) | bytes[p + 6]];
    }
    p += m === 0xff ? 1 : 2 + ((bytes[p + 2] << 8) | bytes[p + 3]);
  }
  return null;
}
