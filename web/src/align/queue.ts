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
