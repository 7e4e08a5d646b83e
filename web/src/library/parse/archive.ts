// Reading a book's ZIP archive lazily from its stored Blob: the listing, lookups by exact path,
// entry reading with size limits, path resolution inside the archive, and the natural page order.

import { Reader, Writer, ZipReader, type Entry, type FileEntry } from '@zip.js/zip.js';
import { xmlDocumentText } from './xmlText';

/** One entry of the archive's listing, in archive order. */
export interface ArchiveEntryInfo {
  path: string;
  directory: boolean;
  /** The uncompressed size stated by the archive. */
  size: number;
}

/** An opened archive. Entries are inflated only when read. */
export interface BookArchive {
  readonly entries: readonly ArchiveEntryInfo[];
  /** Whether a file (not a directory) is stored at exactly this path. */
  has(path: string): boolean;
  /** The uncompressed size the archive states for a file, or -1 when there is none. */
  sizeOf(path: string): number;
  bytes(path: string): Promise<Uint8Array>;
  /** The entry decoded as UTF-8 (a byte-order mark is dropped). */
  text(path: string): Promise<string>;
  blob(path: string, type?: string): Promise<Blob>;
  close(): Promise<void>;
}

/** No single entry of a book is read beyond this, whatever the archive states. */
export const MAX_ENTRY_BYTES = 256 * 1024 * 1024;
/**
 * No document of a book (container, package, chapter) is read beyond this: the longest chapters of
 * real books are a few hundred kilobytes, and a document far beyond it takes gigabytes to parse.
 */
export const MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;

/** Page image names. */
export const imagePattern = /\.(jpe?g|png|gif|webp|avif|svg)$/i;

/** MIME types by lower-cased extension. */
export const imageTypes: Readonly<Record<string, string>> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  avif: 'image/avif',
  svg: 'image/svg+xml',
};

/** The MIME type of an archive path by its extension; "application/octet-stream" when unknown. */
export function mimeTypeOf(path: string): string {
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.');
  if (dot <= slash) return 'application/octet-stream';
  return imageTypes[path.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream';
}

/**
 * An entry name that cannot stand for a place inside the archive's own tree: absolute, with a drive
 * letter, or climbing out with "..". Such entries are never listed or read.
 */
export function escapesArchive(name: string): boolean {
  if (name.startsWith('/') || name.startsWith('\\') || /^[A-Za-z]:/.test(name)) return true;
  return name.split(/[\\/]/).some((segment) => segment === '..');
}

/**
 * Reads the stored Blob in blocks of 1 MiB and keeps the last few: every Blob read is a round trip
 * of several milliseconds, and a book's small entries (its documents) lie next to each other.
 */
class BlockBlobReader extends Reader<Blob> {
  static readonly BLOCK = 1024 * 1024;
  static readonly KEPT = 8;
  private readonly blocks = new Map<number, Promise<Uint8Array>>();
  constructor(private readonly blob: Blob) {
    super(blob);
    this.size = blob.size;
  }
  private block(index: number): Promise<Uint8Array> {
    let block = this.blocks.get(index);
    if (block) {
      this.blocks.delete(index); // most recently used last
    } else {
      const from = index * BlockBlobReader.BLOCK;
      block = this.blob.slice(from, from + BlockBlobReader.BLOCK).arrayBuffer().then((b) => new Uint8Array(b));
      block.catch(() => this.blocks.delete(index));
    }
    this.blocks.set(index, block);
    while (this.blocks.size > BlockBlobReader.KEPT) this.blocks.delete(this.blocks.keys().next().value!);
    return block;
  }
  async readUint8Array(offset: number, length: number): Promise<Uint8Array> {
    const end = Math.min(offset + length, this.size);
    if (end <= offset) return new Uint8Array(0);
    const size = BlockBlobReader.BLOCK;
    const first = Math.floor(offset / size);
    const last = Math.floor((end - 1) / size);
    if (first === last) {
      const block = await this.block(first);
      return block.subarray(offset - first * size, end - first * size);
    }
    const out = new Uint8Array(end - offset);
    for (let i = first; i <= last; i++) {
      const block = await this.block(i);
      const from = Math.max(offset, i * size);
      const to = Math.min(end, (i + 1) * size);
      out.set(block.subarray(from - i * size, to - i * size), from - offset);
    }
    return out;
  }
}

/** Collects an entry's bytes and refuses anything beyond the size the archive stated for it. */
class CappedWriter extends Writer<Uint8Array[]> {
  private readonly chunks: Uint8Array[] = [];
  private total = 0;
  constructor(
    private readonly limit: number,
    private readonly path: string,
  ) {
    super();
  }
  writeUint8Array(array: Uint8Array): void {
    this.total += array.length;
    if (this.total > this.limit) throw new Error(`压缩包里的“${this.path}”已损坏：解压后的内容比记录的大小更大`);
    this.chunks.push(array);
  }
  getData(): Uint8Array[] {
    return this.chunks;
  }
}

function joinChunks(chunks: Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  let size = 0;
  for (const c of chunks) size += c.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err));
}

/** Opens a ZIP archive from a Blob; only the central directory is read. */
export async function openArchive(file: Blob): Promise<BookArchive> {
  // Names that climb out of the archive are skipped below instead of failing the whole book.
  const reader = new ZipReader(new BlockBlobReader(file), { useWebWorkers: false, filenameValidation: 'tolerant' });
  let list: Entry[];
  try {
    list = await reader.getEntries();
  } catch (err) {
    await reader.close().catch(() => undefined);
    throw asError(err);
  }
  const files = new Map<string, FileEntry>();
  const entries: ArchiveEntryInfo[] = [];
  for (const entry of list) {
    if (escapesArchive(entry.filename)) continue;
    entries.push({ path: entry.filename, directory: entry.directory, size: entry.uncompressedSize });
    // The first of two entries with one name wins.
    if (!entry.directory && !files.has(entry.filename)) files.set(entry.filename, entry);
  }

  async function chunks(path: string): Promise<Uint8Array[]> {
    const entry = files.get(path);
    if (!entry) throw new Error(`压缩包里没有“${path}”`);
    if (entry.uncompressedSize > MAX_ENTRY_BYTES) {
      throw new Error(`压缩包里的“${path}”太大（超过 ${MAX_ENTRY_BYTES / 1024 / 1024} MB），无法读取`);
    }
    if (entry.encrypted) throw new Error(`这个压缩包有密码保护，不能导入（“${path}”已加密）`);
    try {
      return await entry.getData(new CappedWriter(entry.uncompressedSize, path));
    } catch (err) {
      const error = asError(err);
      if (error.message.startsWith('压缩包里')) throw error;
      throw new Error(`压缩包里的“${path}”已损坏，读不出来（${error.message}）`);
    }
  }

  return {
    entries,
    has: (path) => files.has(path),
    sizeOf: (path) => files.get(path)?.uncompressedSize ?? -1,
    bytes: async (path) => joinChunks(await chunks(path)),
    text: async (path) => new TextDecoder('utf-8').decode(joinChunks(await chunks(path))),
    blob: async (path, type = mimeTypeOf(path)) => new Blob(await chunks(path) as BlobPart[], { type }),
    close: () => reader.close(),
  };
}

const ROOT = 'http://archive.invalid/r/';

/**
 * Resolves a reference found in the document at `base` to an archive path. Dot segments apply,
 * a leading "/" starts at the archive's root, a query or fragment is dropped. A reference that
 * leaves the archive (climbing above its root, or a URL to anywhere else) resolves to null.
 * A malformed percent-escape is an error.
 */
export function resolveHref(base: string, reference: string): string | null {
  // "?" and "#" in a stored name are part of the name, not a query or fragment.
  const baseUrl = ROOT + encodeURI(base).replace(/[?#]/g, encodeURIComponent);
  let url: URL;
  try {
    const rooted = reference.startsWith('/') && !reference.startsWith('//');
    url = new URL(rooted ? reference.slice(1) : reference, rooted ? ROOT : baseUrl);
  } catch {
    return null;
  }
  if (url.origin !== new URL(ROOT).origin || !url.pathname.startsWith('/r/')) return null;
  const encoded = url.pathname.slice('/r/'.length);
  try {
    return decodeURIComponent(encoded);
  } catch {
    throw new Error(`书里的路径“${reference}”含有无效的百分号转义`);
  }
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

/** Natural order: locale collation at base strength, digit runs by their value. */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

/** The archive's page images in natural order (equal names keep their archive order). */
export function archiveImages(zip: BookArchive): string[] {
  return zip.entries
    .filter((e) => !e.directory && imagePattern.test(e.path) && !e.path.startsWith('__MACOSX/'))
    .map((e) => e.path)
    .sort(naturalCompare);
}

/**
 * The text of an XML document of the book, decoded as its byte-order mark or declaration says;
 * a document beyond the budget or one that declares entities is refused.
 */
export async function readXmlText(zip: BookArchive, path: string): Promise<string> {
  if (zip.sizeOf(path) > MAX_DOCUMENT_BYTES) {
    throw new Error(`书里的“${path}”太大（超过 ${MAX_DOCUMENT_BYTES / 1024 / 1024} MB），无法读取`);
  }
  return xmlDocumentText(await zip.bytes(path));
}

/** Reads an entry as XHTML; a document that strict XML rejects is parsed again as HTML. */
export async function readXhtml(zip: BookArchive, path: string): Promise<Document> {
  return parseXhtml(await readXmlText(zip, path));
}

export function parseXhtml(text: string): Document {
  const parser = new DOMParser();
  const doc = parser.parseFromString(text, 'application/xhtml+xml');
  if (doc.getElementsByTagNameNS('*', 'parsererror').length > 0) {
    return parser.parseFromString(text, 'text/html');
  }
  return doc;
}
