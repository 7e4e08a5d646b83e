// Scripts for the library screen, run in the page through WebDriver's executeAsync.

/** Resolves true once the library shows its shelf or its empty state, false after 15 s. */
export const WAIT_FOR_LIBRARY = `
  const done = arguments[arguments.length - 1];
  const started = Date.now();
  (function poll() {
    if (document.querySelector('.library .empty, .library .shelf')) return done(true);
    if (Date.now() - started > 15000) return done(false);
    setTimeout(poll, 100);
  })();`;
