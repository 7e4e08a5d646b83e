import { describe, expect, it, vi } from 'vitest';
import { defaultSettings, type AiSettings } from '../../lib/settings';
import type { GlossaryTerm, TranslationRecord } from '../../library/records';
import type { PageTranslationRequest } from './pageTranslation';
import { createTranslationQueue, translationContext, type TranslationStatus } from './translationQueue';

function record(page: number, summary = `第${page + 1}页概要`, terms: GlossaryTerm[] = []): TranslationRecord {
  return {
    version: 4,
    summary,
    terms,
    bubbles: [{ box: [0, 0, 10, 10], bubble: null, kind: 'dialogue', speaker: '', original: `原${page}`, translation: `译${page}` }],
  };
}

const BOOK = { title: '海边', pageCount: 40 };

describe('translationContext', () => {
  it('page 21 after twenty translated pages: fifteen earlier summaries and the last three pages', () => {
    const done = new Map(Array.from({ length: 20 }, (_, p) => [p, record(p)] as const));
    const ctx = translationContext(20, done, BOOK, true, []);
    expect(ctx.earlier.map((e) => e.page)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]);
    expect(ctx.recent.map((r) => r.page)).toEqual([18, 19, 20]);
    expect(ctx.recent[2].bubbles).toBe(done.get(19)!.bubbles);
    expect(ctx).toMatchObject({ title: '海边', rtl: true, pageNumber: 21, pageCount: 40 });

    // Of those fifteen only the pages with a summary count.
    for (const [p, r] of done) if (p + 1 !== 5 && p + 1 !== 9) done.set(p, { ...r, summary: '' });
    expect(translationContext(20, done, BOOK, true, []).earlier).toEqual([
      { page: 5, summary: '第5页概要' },
      { page: 9, summary: '第9页概要' },
    ]);
  });

  it('counts only the pages before the one asked', () => {
    const done = new Map([[0, record(0)], [5, record(5)]]);
    const ctx = translationContext(2, done, BOOK, false, []);
    expect(ctx.earlier).toEqual([]);
    expect(ctx.recent.map((r) => r.page)).toEqual([1]);
  });
});

/** A reader around the queue: its maps, settings and a fake translator that waits when asked. */
function reader(opts: { settings?: Partial<AiSettings>; glossary?: GlossaryTerm[]; terms?: GlossaryTerm[]; saveFails?: Error } = {}) {
  const state = {
    settings: { ...defaultSettings(), ...opts.settings } as AiSettings,
    translations: new Map<number, TranslationRecord>(),
    statuses: new Map<number, TranslationStatus>(),
  };
  const savedGlossaries: GlossaryTerm[][] = [];
  const stored = { glossary: opts.glossary ?? [] };
  const savedPages: [string, number][] = [];
  const requests: PageTranslationRequest[] = [];
  const gates: (() => void)[] = [];
  let fail: Error | null = null;
  const opened = vi.fn();
  const queue = createTranslationQueue({
    bookId: 'b1',
    latest: () => ({ ...state, rtl: false, book: BOOK }),
    setStatus: (p, s) => {
      const next = new Map(state.statuses);
      if (s === undefined) next.delete(p);
      else next.set(p, s);
      state.statuses = next;
    },
    showTranslation: (p, r) => {
      state.translations = new Map(state.translations).set(p, r);
    },
    pageBlob: async () => new Blob(['x']),
    preparePage: async () => ({ clean: 'C', marked: null, marks: [], width: 100, height: 150 }),
    translatePage: async (_s, request) => {
      requests.push(request);
      await new Promise<void>((resolve) => gates.push(resolve));
      if (fail) throw fail;
      return record(request.context.pageNumber - 1, 's', opts.terms ?? []);
    },
    store: {
      saveTranslation: async (_id, lang, p) => {
        if (opts.saveFails) throw opts.saveFails;
        savedPages.push([lang, p]);
      },
      loadGlossary: async () => stored.glossary,
      updateGlossary: async (_id, _lang, change) => {
        stored.glossary = change(stored.glossary);
        savedGlossaries.push(stored.glossary);
      },
    },
    onOpenSettings: opened,
  });
  const settle = async () => {
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 0));
      gates.splice(0).forEach((go) => go());
    }
    await queue.idle();
  };
  return {
    state,
    queue,
    requests,
    gates,
    opened,
    savedGlossaries,
    stored,
    savedPages,
    settle,
    failWith: (e: Error) => (fail = e),
  };
}

describe('requestPageTranslation', () => {
  it('Enter twice on a spread queues each page once', async () => {
    const r = reader();
    for (const p of [1, 2]) r.queue.request(p, false);
    for (const p of [1, 2]) r.queue.request(p, false);
    expect(r.state.statuses.get(1)).toBe('loading');
    await r.settle();
    expect(r.requests.map((q) => q.context.pageNumber)).toEqual([2, 3]);
    expect([...r.state.translations.keys()]).toEqual([1, 2]);
    expect(r.state.statuses.size).toBe(0);
    // The later page's context holds the one translated just before it.
    expect(r.requests[1].context.recent.map((x) => x.page)).toEqual([2]);
  });

  it('appends only terms whose source is new to the glossary', async () => {
    const known = [{ source: '勇者', target: 'Hero', note: '' }];
    const r = reader({
      glossary: known,
      terms: [
        { source: '勇者', target: 'Brave', note: 'changed' },
        { source: '魔王', target: 'Demon King', note: '' },
        { source: '村', target: 'Village', note: '' },
      ],
    });
    r.queue.request(0, false);
    await r.settle();
    expect(r.savedGlossaries).toEqual([[known[0], { source: '魔王', target: 'Demon King', note: '' }, { source: '村', target: 'Village', note: '' }]]);

    // A term stored while the page was out (by another writer) stays; one it also brings is not doubled.
    const meanwhile = reader({ glossary: known, terms: [{ source: '魔王', target: 'Demon King', note: '' }, { source: '村', target: 'Village', note: '' }] });
    meanwhile.queue.request(0, false);
    await new Promise((res) => setTimeout(res, 0));
    meanwhile.stored.glossary = [...known, { source: '村', target: '村子', note: '手改' }];
    await meanwhile.settle();
    expect(meanwhile.stored.glossary.map((t) => [t.source, t.target])).toEqual([['勇者', 'Hero'], ['村', '村子'], ['魔王', 'Demon King']]);

    const repeat = reader({ glossary: known, terms: [{ source: '勇者', target: 'Brave', note: '' }] });
    repeat.queue.request(0, false);
    await repeat.settle();
    expect(repeat.savedGlossaries).toEqual([]);
  });

  it('an incomplete configuration becomes the page status and opens the settings, with nothing queued', async () => {
    const r = reader({ settings: { provider: 'openai', openai: { baseUrl: '', apiKey: 'k', model: 'm' } } });
    r.queue.request(3, false);
    await r.settle();
    expect(r.state.statuses.get(3)).toEqual({ error: '请先在设置里填写接口地址' });
    expect(r.opened).toHaveBeenCalledTimes(1);
    expect(r.requests).toEqual([]);
  });

  it('a failure becomes the page error; a forced retry that fails keeps the old translation', async () => {
    const r = reader();
    r.queue.request(0, false);
    await r.settle();
    const first = r.state.translations.get(0);
    r.failWith(new Error('网关不可用'));
    r.queue.request(0, false); // already translated: skipped
    await r.settle();
    expect(r.requests).toHaveLength(1);
    r.queue.request(0, true);
    await r.settle();
    expect(r.state.statuses.get(0)).toEqual({ error: '网关不可用' });
    expect(r.state.translations.get(0)).toBe(first);
  });

  it('a translation that cannot be stored says so and why, and is neither shown nor merged into the glossary', async () => {
    const r = reader({ terms: [{ source: 'ルフィ', target: '路飞', note: '' }], saveFails: new Error('磁盘空间不足') });
    r.queue.request(0, false);
    await r.settle();
    expect(r.state.statuses.get(0)).toEqual({ error: '译文没能保存：磁盘空间不足' });
    expect([r.state.translations.size, r.savedPages, r.savedGlossaries]).toEqual([0, [], []]);
  });

  it('after the target language changed, neither a result nor a failure touches the new language', async () => {
    const r = reader({ settings: { targetLang: 'zh-CN' } });
    r.queue.request(0, false);
    r.queue.request(1, false);
    await new Promise((res) => setTimeout(res, 0));
    await new Promise((res) => setTimeout(res, 0));
    expect(r.requests).toHaveLength(1);
    // The reader switches language: it empties its maps and asks page 1 again in the new one.
    r.state.settings = { ...r.state.settings, targetLang: 'en' };
    r.state.statuses = new Map([[1, 'loading' as const]]);
    r.state.translations = new Map();
    r.failWith(new Error('超时'));
    await r.settle();
    expect(r.state.statuses.get(0)).toBeUndefined();
    expect(r.state.translations.size).toBe(0);
    // Page 1's step started after the switch: it runs in the new language and its failure shows.
    expect(r.requests.map((q) => q.targetLang)).toEqual(['zh-CN', 'en']);
    expect(r.state.statuses.get(1)).toEqual({ error: '超时' });
  });

  it('a success after the language changed is stored under the old language and not shown', async () => {
    const r = reader({ settings: { targetLang: 'zh-CN' } });
    r.queue.request(0, false);
    await new Promise((res) => setTimeout(res, 0));
    await new Promise((res) => setTimeout(res, 0));
    r.state.settings = { ...r.state.settings, targetLang: 'ja' };
    r.state.statuses = new Map();
    await r.settle();
    expect(r.savedPages).toEqual([['zh-CN', 0]]);
    expect(r.state.translations.size).toBe(0);
    expect(r.state.statuses.size).toBe(0);
  });
});
