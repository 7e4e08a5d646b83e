// parseBook: an EPUB or a comic archive, read lazily from its stored Blob, into a ParsedBook.

import { archiveImages, openArchive, readXhtml, readXmlText, resolveHref, type BookArchive } from './archive';
import { blockTable, extractBlocks, runText, trimText } from './blocks';
import { imageSize } from './imageSize';
import type { ParsedBook, RawBlock } from './types';
import { errorText } from '../../lib/errorText';
import { yieldToPage } from '../../lib/yieldToPage';
import { xmlError } from './xmlText';

/** A spine document counts as images while it has at most this much text per image. */
export const TEXT_PER_IMAGE = 150;
/** A text book has more than this many characters per page image… */
export const TEXT_TO_IMAGE = 500;
/** …and, when it has page images, at least this much text. */
export const LEAST_TEXT = 500;

const CONTAINER = 'META-INF/container.xml';

/**
 * A text book is not opened beyond this many characters: the longest real books hold a few
 * million, and the reader keeps every block of a book in memory.
 */
export const MAX_BOOK_CHARS = 40_000_000;
/** Parsing yields to the page once it has worked this long without a break. */
const WORK_SLICE_MS = 40;

interface ManifestItem {
  path: string | null;
  type: string;
  properties: string;
}

function fallbackTitle(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}

const byName = (root: Document | Element, name: string) => Array.from(root.getElementsByTagNameNS('*', name));
const firstText = (doc: Document, name: string) => trimText(byName(doc, name)[0]?.textContent ?? '');

/** Parses one of the book's XML files; `what` names it in the message when it is not well-formed. */
async function readXml(zip: BookArchive, path: string, what: string): Promise<Document> {
  const doc = new DOMParser().parseFromString(await readXmlText(zip, path), 'application/xml');
  const error = xmlError(doc);
  if (error !== null) throw new Error(`${what}不是合格的 XML：${error}`);
  return doc;
}

async function open(file: Blob): Promise<BookArchive> {
  try {
    return await openArchive(file);
  } catch (err) {
    const detail = errorText(err);
    throw new Error(`这个文件不是有效的 ZIP 压缩包（${detail}）`);
  }
}

/** Archive paths of a document's images: every img, then every image, in document order. */
export function imageRefs(zip: BookArchive, docPath: string, doc: Document): string[] {
  const out: string[] = [];
  for (const el of [...byName(doc, 'img'), ...byName(doc, 'image')]) {
    const ref =
      el.getAttribute('src') || el.getAttribute('href') || el.getAttributeNS('http://www.w3.org/1999/xlink', 'href') || '';
    if (!ref || /^data:/i.test(ref)) continue;
    const path = resolveHref(docPath, ref);
    if (path !== null && zip.has(path)) out.push(path);
  }
  return out;
}

export async function parseBook(file: Blob, fileName: string): Promise<ParsedBook> {
  const zip = await open(file);
  try {
    return await parseOpened(zip, fileName);
  } catch (err) {
    await zip.close().catch(() => undefined);
    throw err;
  }
}

async function parseOpened(zip: BookArchive, fileName: string): Promise<ParsedBook> {
  const fallback = fallbackTitle(fileName);

  if (!zip.has(CONTAINER)) {
    const pages = archiveImages(zip);
    if (pages.length === 0) throw new Error('压缩包里没有找到图片');
    return {
      kind: 'comic', blocks: [], chars: 0, language: '', title: fallback, author: '', rtl: true,
      pages, coverPath: pages[0], zip,
    };
  }

  const container = await readXml(zip, CONTAINER, 'container.xml ');
  const opfPath = byName(container, 'rootfile')[0]?.getAttribute('full-path');
  if (!opfPath || !zip.has(opfPath)) throw new Error('EPUB 结构无效：找不到 OPF 文件');
  const opf = await readXml(zip, opfPath, 'OPF 文件');

  const manifest = new Map<string, ManifestItem>();
  for (const item of byName(opf, 'item')) {
    const id = item.getAttribute('id');
    const href = item.getAttribute('href');
    if (id === null || href === null) continue;
    manifest.set(id, {
      path: resolveHref(opfPath, href),
      type: item.getAttribute('media-type') ?? '',
      properties: item.getAttribute('properties') ?? '',
    });
  }
  const inArchive = (item: ManifestItem | undefined): item is ManifestItem & { path: string } =>
    !!item && item.path !== null && zip.has(item.path);

  const language = firstText(opf, 'language').toLowerCase();
  const direction = byName(opf, 'spine')[0]?.getAttribute('page-progression-direction');
  const rtl = direction ? direction === 'rtl' : language.startsWith('ja');
  const fixedLayout = byName(opf, 'meta').some(
    (m) => m.getAttribute('property') === 'rendition:layout' && trimText(m.textContent ?? '') === 'pre-paginated',
  );
  // A document named twice in the spine is read once, at its first place.
  const seen = new Set<string>();
  const spine = byName(opf, 'itemref')
    .map((ref) => manifest.get(ref.getAttribute('idref') ?? ''))
    .filter(inArchive)
    .filter((item) => !seen.has(item.path) && !!seen.add(item.path));

  const pages: string[] = [];
  const all: RawBlock[] = [];
  let images = 0;
  let text = 0;
  const addPage = (path: string) => {
    if (pages[pages.length - 1] !== path) pages.push(path);
  };

  let sliceStart = performance.now();
  for (const item of spine) {
    if (performance.now() - sliceStart > WORK_SLICE_MS) {
      await yieldToPage();
      sliceStart = performance.now();
    }
    if (item.type.startsWith('image/')) {
      addPage(item.path);
      all.push({ kind: 'image', path: item.path });
      images += 1;
      continue;
    }
    const doc = await readXhtml(zip, item.path);
    for (const path of imageRefs(zip, item.path, doc)) addPage(path);
    const blocks = extractBlocks(doc, (ref) => {
      try {
        const path = resolveHref(item.path, ref);
        return path !== null && zip.has(path) ? path : null;
      } catch {
        return null;
      }
    });
    let imageBlocks = 0;
    let chars = 0;
    for (const block of blocks) {
      if (block.kind === 'image') imageBlocks += 1;
      else for (const run of block.runs ?? []) chars += runText(run).length;
    }
    if (imageBlocks > 0 && chars <= TEXT_PER_IMAGE * imageBlocks) images += imageBlocks;
    else text += chars;
    if (text > MAX_BOOK_CHARS) {
      throw new Error(`这本书的文字太多（超过 ${MAX_BOOK_CHARS / 10_000} 万字），无法读取`);
    }
    const first = blocks.find((b) => b.kind !== 'image');
    if (first) first.first = true;
    all.push(...blocks);
  }

  if (pages.length === 0) {
    pages.push(...archiveImages(zip));
    images = pages.length;
  }

  const isText =
    !(fixedLayout && pages.length > 0) && text > TEXT_TO_IMAGE * images && (text >= LEAST_TEXT || pages.length === 0);
  if (!isText && pages.length === 0) throw new Error('这本 EPUB 里既没有图片页面，也没有文字');

  const table = isText ? blockTable(all) : { blocks: [], chars: 0 };
  const sizes = new Map<string, [number, number]>();
  if (isText) {
    for (const block of table.blocks) {
      if (block.kind !== 'image' || !block.path || sizes.has(block.path)) continue;
      const size = imageSize(await zip.bytes(block.path));
      if (size && size[0] > 0 && size[1] > 0) sizes.set(block.path, size);
    }
  }

  const items = [...manifest.values()];
  const metaCover = byName(opf, 'meta').find((m) => m.getAttribute('name') === 'cover')?.getAttribute('content');
  const coverItem =
    items.find((i) => i.properties.split(/\s+/).includes('cover-image')) ??
    (metaCover != null ? manifest.get(metaCover) : undefined);
  const coverPath = inArchive(coverItem) ? coverItem.path : pages[0] ?? null;

  return {
    kind: isText ? 'text' : 'comic',
    blocks: table.blocks,
    chars: table.chars,
    language,
    title: firstText(opf, 'title') || fallback,
    author: firstText(opf, 'creator'),
    rtl,
    pages,
    coverPath,
    zip,
    sizes,
  };
}
