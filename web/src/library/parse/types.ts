// The in-memory form of a book opened from its stored file, and the block/run model of text books.
// Nothing here is stored: every open parses the file again (parseBook).

import type { BookArchive } from './archive';

/** Plain text. */
export type TextRun = string;
/** An image that stays in the line (an external character drawn as a picture); counts as one character, U+FFFC. */
export interface ImageRun { image: string }
/** A formula: `base` is its visible text, `math` its MathML already passed through the allow-list serialiser. */
export interface MathRun { base: string; math: string }
/** A superscript or subscript. */
export interface ScriptRun { base: string; script: 'sup' | 'sub' }
/** A ruby: `base` the annotated text, `rt` its reading. */
export interface RubyRun { base: string; rt: string }

/**
 * Inline content of a paragraph or heading. Tell the kinds apart with
 * `typeof run === 'string'`, `'image' in run`, `'math' in run`, `'script' in run`, `'rt' in run`.
 */
export type Run = TextRun | ImageRun | MathRun | ScriptRun | RubyRun;

export type BlockKind = 'para' | 'heading' | 'image';
export type AsideKind = 'note' | 'boiler';

/** One unit of a text book. Offsets and lengths count UTF-16 code units of the runs' runText. */
export interface Block {
  kind: BlockKind;
  /** Paragraphs and headings only. */
  runs?: Run[];
  /** Image blocks only: the image's archive path. */
  path?: string;
  /** Character offset of the block in the book. */
  start: number;
  /** Sum of the runs' runText lengths; 0 for image blocks and aside blocks. */
  length: number;
  /** Shown folded; counts no characters; left out of alignment and retrieval. */
  aside?: AsideKind;
  /** The first non-image block of a spine document (a chapter start). */
  first?: true;
}

/** A block as one document yields it, before the book's offsets are counted. */
export type RawBlock = Omit<Block, 'start' | 'length' | 'first'> & { first?: true };

/** Maps an image reference of a document to an archive path, or null when the image is not in the archive. */
export type ImageResolver = (reference: string) => string | null;

export interface ParsedBook {
  kind: 'text' | 'comic';
  /** A text book's blocks with start and length; empty for comics. */
  blocks: Block[];
  /** Total characters of a text book; 0 for comics. */
  chars: number;
  /** Trimmed and lower-cased; empty when none and for comic archives. */
  language: string;
  title: string;
  author: string;
  /** Pages run right to left. */
  rtl: boolean;
  /** Archive paths of the page images in reading order (a text book: its images in reading order). */
  pages: string[];
  coverPath: string | null;
  /** The opened archive; pages and images are read from it on demand. */
  zip: BookArchive;
  /** Pixel sizes [width, height] of a text book's image blocks; empty for comic EPUBs, absent for comic archives. */
  sizes?: Map<string, [number, number]>;
}

/* Signatures of the module's entry points (implemented in the files named):
 *
 *   parseBook(file: Blob, fileName: string): Promise<ParsedBook>                         ./parseBook
 *   imageSize(bytes: Uint8Array): [number, number] | null                                ./imageSize
 *   extractBlocks(doc: Document, resolve: ImageResolver): RawBlock[]                     ./blocks
 *   blockTable(blocks: RawBlock[]): { blocks: Block[]; chars: number }                   ./blocks
 *   runText(run: Run): string                                                           ./blocks
 *   useParsedBook(book: { id: string; fileName: string }):
 *       { parsed: ParsedBook | null; error: string | null }                              ./useParsedBook
 *   usePageImages(parsed: ParsedBook | null, wanted: number[]):
 *       { urls: Map<number, string>; pageBlob: (index: number) => Promise<Blob> }        ./usePageImages
 */
