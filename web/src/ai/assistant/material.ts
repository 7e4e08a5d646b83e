// What a reader screen hands the assistant for one question.
import type { Scope } from './chat';

export interface AssistantMaterial {
  /** Wrapped in material tags by the assistant; may be empty. */
  text: string;
  /** Base64 JPEGs in the order of the numbered labels of `text` (comics only). */
  images?: string[];
}

/**
 * Builds the material of one question; `isAborted` turns true once the user stopped it.
 * `onReading` follows a long reading of the whole book: how many of its paragraphs are through.
 */
export type GetContext = (
  scope: Scope,
  question: string,
  isAborted: () => boolean,
  onReading?: (done: number, total: number) => void,
) => Promise<AssistantMaterial>;
