// App tests and benchmarks reach a few page functions through window.__KQ_TEST_HOOKS__, which
// only a test-only page script creates (test builds with test commands on, or a test browser).

declare global {
  interface Window {
    __KQ_TEST_HOOKS__?: Record<string, unknown>;
  }
}

/** Offers `entries` to tests when they asked for them; otherwise does nothing. */
export function offerToTests(entries: Record<string, unknown>): void {
  const hooks = typeof window !== 'undefined' ? window.__KQ_TEST_HOOKS__ : undefined;
  if (hooks && typeof hooks === 'object') Object.assign(hooks, entries);
}
