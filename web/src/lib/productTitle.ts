// The product's name in the web view's language: Chinese for any zh language tag, else the Latin name.

export function titleForLanguage(language: string): string {
  return /^zh\b/i.test(language) ? '青栞书影台' : 'Kestal Quob';
}

/** Fixed when this module loads. */
export const productTitle: string = titleForLanguage(typeof navigator !== 'undefined' ? navigator.language ?? '' : '');
