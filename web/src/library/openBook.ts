import type { BookRecord } from './records';

/** The book the app shows: the main book and up to three companions of the same kind. */
export interface OpenBook {
  book: BookRecord;
  companions: BookRecord[];
}
