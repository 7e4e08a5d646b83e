// The shared embedding queue's error for a job whose caller gave up on it.

/** A job stopped because its caller no longer wants the result; never shown to the user. */
export class AlignmentCancelled extends Error {
  constructor() {
    super('');
    this.name = 'AlignmentCancelled';
  }
}

export function throwIfAborted(isAborted: () => boolean) {
  if (isAborted()) throw new AlignmentCancelled();
}

/**
 * Sentence vectors for the assistant's whole-book search: one unit-length vector per text, in input
 * order. Nothing here computes embeddings yet, so it resolves undefined, as it does wherever the
 * native embedding service is missing, and the search counts shared words instead.
 */
export async function embedForSearch(
  _texts: readonly string[],
  _isAborted: () => boolean = () => false,
): Promise<Float32Array[] | undefined> {
  return undefined;
}
