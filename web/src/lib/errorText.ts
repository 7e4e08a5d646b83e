/** The one-line text of a failure: a rejection's string (native commands reject with one), an Error's message. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
