// Every record kind the library database stores. The database module (db.ts) is the only code
// that reads or writes them; the other modules share these shapes.

/** A place in a text book: a block index and the fraction of that block's characters before it. */
export interface TextPosition {
  block: number;
  frac: number;
}

/** A pair of character offsets [main book, other book] that correspond. */
export type Anchor = [number, number];

/** One companion's state relative to the main text book. */
export interface PairState {
  pos?: TextPosition;
  anchors: Anchor[];
  auto: boolean;
  linked: boolean;
  /** The table-of-contents reading answered without usable anchors; it is not asked again. */
  asked?: boolean;
  pins?: Anchor[];
  /** Main blocks, then companion blocks, without a counterpart in the other book. */
  gaps?: [number[], number[]];
  /** Main and companion character counts that anchors, pins and gaps were made against. */
  chars?: [number, number];
}

/** Older single-companion form kept in `TextState.compare`; read on opening, never written. */
export interface LegacyTextCompare extends Partial<PairState> {
  bookId: string;
  open: boolean;
  locked: boolean;
}

/** Reading and pairing state of a text book (the `text` field of its BookRecord). */
export interface TextState {
  block: number;
  frac: number;
  /** Generation of the block extraction the places were taken with. */
  parser?: number;
  /** Main pane's offset divided by the book's character count, 0..1. */
  progress: number;
  /** Companions open when the state was written, in pane order. */
  open?: string[];
  pairs?: Record<string, PairState>;
  compare?: LegacyTextCompare;
}

/** Where a companion comic stands beside the main comic. */
export interface CompanionPage {
  bookId: string;
  page: number;
  /** The companion turns together with the main book, keeping its page offset. */
  locked: boolean;
}

/**
 * A book as the books store holds it. A book is a text book exactly when `text` is present. It
 * holds no Blob: the record is rewritten on every save, and a Blob read back from the database
 * does not survive its record being rewritten in every web view.
 */
export interface StoredBook {
  id: string;
  title: string;
  author: string;
  fileName: string;
  rtl: boolean;
  pageCount: number;
  lastPage: number;
  addedAt: number;
  text?: TextState;
  compares?: CompanionPage[];
  /** Older single-companion form of `compares`; read only when `compares` is absent. */
  compare?: CompanionPage;
}

/** One book of the library as the page holds it: the stored record and its cover. */
export interface BookRecord extends StoredBook {
  /**
   * The JPEG thumbnail: from the covers store (whose entries are written once, on import, and
   * never rewritten) the bytes as read, made into a Blob only where a cover is shown; a Blob when
   * the page made it (import) or an older version stored it.
   */
  cover: Blob | ArrayBuffer | null;
}

/** Two to four editions of one work; the first member is the main book. */
export interface SetRecord {
  id: string;
  name: string;
  books: string[];
  createdAt: number;
}

/** A box [x1, y1, x2, y2] in per mille of the page's width and height. */
export type Box = [number, number, number, number];

export type TranslationKind = 'dialogue' | 'thought' | 'narration' | 'sfx' | 'sign';

/** One text of a translated page. */
export interface TranslationEntry {
  box: Box;
  /** The detected balloon holding the text; null for texts the model located itself. */
  bubble: Box | null;
  kind: TranslationKind;
  speaker: string;
  original: string;
  translation: string;
}

/** One glossary entry of a book and target language. */
export interface GlossaryTerm {
  source: string;
  target: string;
  note: string;
}

/** The version of translation records that is read back; other versions are passed over. */
export const TRANSLATION_RECORD_VERSION = 4;

/** One translated page. */
export interface TranslationRecord {
  version: number;
  bubbles: TranslationEntry[];
  terms: GlossaryTerm[];
  summary: string;
}

/** One entry of a book's stored assistant chat. */
export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
  /** User messages only: the selected passage the question was asked about. */
  quote?: string;
}

/** One open companion pane of the text reader (held in memory, saved as a PairState). */
export interface TextCompanion {
  book: BookRecord;
  start: TextPosition | { progress: number };
  anchors: Anchor[];
  auto: boolean;
  asked?: boolean;
  pins?: Anchor[];
  gaps?: [number[], number[]];
  chars?: [number, number];
  linked: boolean;
  /** Anchors made by the last successful alignment (0 when the contents reading found none). */
  aligned?: number;
  pending?: 'sync' | 'align' | 'ai';
  /** Fraction 0..1 of a running alignment. */
  progress?: number;
  failure?: string;
  trouble?: string;
}
