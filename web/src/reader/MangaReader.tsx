// The screen of a comic: the main book's page or spread, up to three companion comics beside it (each
// turning on its own or linked at a page offset), the assistant as one more pane, the side panel, and
// the queue that asks AI translation for the main book's pages.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { AssistantPane } from '../ai/assistant/AssistantPane';
import { COMIC_INTRO, comicSuggestions } from '../ai/assistant/chips';
import { comicMaterial } from '../ai/assistant/comicMaterial';
import type { AiSettings } from '../lib/settings';
import { readKey, writeKey } from '../lib/storage';
import { loadTranslations, saveTranslation, loadGlossary, updateGlossary } from '../library/db';
import type { BookRecord, TranslationRecord } from '../library/records';
import { usePageImages } from '../library/parse/usePageImages';
import { useParsedBook } from '../library/parse/useParsedBook';
import { laidImageSize, prepareLayouts } from '../ai/overlay/layoutTranslations';
import { BookPicker } from '../library/sets/BookPicker';
import { SaveAsSetButton } from '../library/sets/SaveAsSetButton';
import { ChoiceSelect } from './shared/ChoiceSelect';
import { AssistantToggle, otherLayout, PaneLayoutToggle } from './shared/ToolbarToggles';
import { ComicStage } from './shared/ComicStage';
import { CompanionPane, type CompanionHandle } from './shared/CompanionPane';
import { PanSync } from './shared/PanSync';
import { Pager } from './shared/Pager';
import {
  loadAssistantOpen,
  loadPaneLayout,
  loadTurnEffect,
  saveAssistantOpen,
  savePaneLayout,
  saveTurnEffect,
  turnEffects,
  type PaneLayout,
  type TurnEffect,
} from './shared/readingChoices';
import { canAnimateTurns, turnPage } from './shared/turnPage';
import { readerKeyAction } from './manga/keys';
import {
  preparePage as defaultPreparePage,
  translatePage as defaultTranslatePage,
  type PreparePage,
  type TranslatePage,
} from './manga/pageTranslation';
import {
  clampPage,
  openingSlots,
  pagesToLoad,
  placeToSave,
  shownPage,
  spreadPages,
  turnTarget,
  type CompanionSlot,
} from './manga/spreads';
import { SaveFailureNotice, savePlace, useSaveFailure } from './shared/SaveNotice';
import { pageBubbles, pageSize, TranslatedPage } from './manga/TranslatedPage';
import { fitAhead } from './manga/FittedText';
import type { StageBox } from './shared/ComicStage';
import { TranslationPanel, type EntryRef } from './manga/TranslationPanel';
import { createTranslationQueue, type TranslationQueue, type TranslationStatus } from './manga/translationQueue';
import './manga/manga.css';

export interface MangaReaderProps {
  book: BookRecord;
  companions: BookRecord[];
  settings: AiSettings;
  onBack: () => void;
  onOpenSettings: () => void;
  /** The two steps of page translation; the defaults report that it is not connected. */
  preparePage?: PreparePage;
  translatePage?: TranslatePage;
}

const MAIN = '';
/** How long after a page's layouts arrive its texts are fitted ahead (the stage settles first). */
const FIT_AHEAD_DELAY_MS = 120;
const FIT_AHEAD_SLICE = 8;
const SLOT_LETTERS = ['b', 'c', 'd'];

const readFlag = (key: string) => readKey(key) === '1';

const entryKey = (page: number, index: number) => `${page}:${index}`;

function withoutPage(flipped: Set<string>, page: number): Set<string> {
  const prefix = `${page}:`;
  if (![...flipped].some((k) => k.startsWith(prefix))) return flipped;
  return new Set([...flipped].filter((k) => !k.startsWith(prefix)));
}

function exitDocumentFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => undefined);
}

export function MangaReader({
  book,
  companions,
  settings,
  onBack,
  onOpenSettings,
  preparePage = defaultPreparePage,
  translatePage = defaultTranslatePage,
}: MangaReaderProps) {
  const { parsed, error } = useParsedBook(book);
  const total = parsed ? parsed.pages.length : book.pageCount;

  const [page, setPage] = useState(book.lastPage);
  const [rtl, setRtl] = useState(book.rtl);
  const [double, setDouble] = useState(() => readFlag('folimora.double'));
  const [slots, setSlots] = useState<CompanionSlot[]>(() => openingSlots(book, companions));
  const [focus, setFocus] = useState(MAIN);
  const [layout, setLayout] = useState<PaneLayout>(loadPaneLayout);
  const [assistant, setAssistant] = useState(() => loadAssistantOpen() && companions.length < 3);
  const [picking, setPicking] = useState(false);
  const [fitWidth, setFitWidth] = useState(() => readFlag('folimora.fitWidth'));
  const [fullscreen, setFullscreen] = useState(false);
  const [chrome, setChrome] = useState(false);
  const [fullscreenVisits, setFullscreenVisits] = useState(0);
  const [showTranslations, setShowTranslations] = useState(true);
  const [panel, setPanel] = useState(false);
  const [translations, setTranslationsState] = useState<Map<number, TranslationRecord>>(() => new Map());
  const [statuses, setStatusesState] = useState<Map<number, TranslationStatus>>(() => new Map());
  const [flipped, setFlipped] = useState<Set<string>>(() => new Set());
  const [hovered, setHovered] = useState<EntryRef | null>(null);
  const [selected, setSelected] = useState<EntryRef | null>(null);
  const [effect, setEffect] = useState<TurnEffect>(loadTurnEffect);
  const [tall, setTall] = useState(false);
  const { failure: saveFailure, watch: watchSave } = useSaveFailure();

  const paneCount = slots.length + 1 + (assistant ? 1 : 0);
  const full = paneCount >= 4;
  const comparing = paneCount > 1;
  const spreadsOn = double && !comparing;
  const spread = spreadPages(page, total, spreadsOn);
  const spreadKey = spread.join(',');
  const linkTarget = slots.find((s) => s.book.id === focus) ?? (slots.length === 1 ? slots[0] : undefined);

  const rootRef = useRef<HTMLDivElement>(null);
  const panesRef = useRef<HTMLDivElement>(null);
  const handles = useRef(new Map<string, CompanionHandle>());

  // The translation maps are read by queued steps between renders: keep them in refs that change
  // together with the state.
  const translationsRef = useRef(translations);
  const statusesRef = useRef(statuses);
  const setTranslations = useCallback((next: Map<number, TranslationRecord>) => {
    translationsRef.current = next;
    setTranslationsState(next);
  }, []);
  const setStatuses = useCallback((next: Map<number, TranslationStatus>) => {
    statusesRef.current = next;
    setStatusesState(next);
  }, []);

  const { urls, pageBlob } = usePageImages(parsed, pagesToLoad(spread, total));

  // The translations of the pages around the spread are laid out before they are turned to, and
  // their texts fitted ahead while the reader is idle, for the stage as it is now: a turn to one
  // then paints it in the next frame.
  const stageBox = useRef<StageBox | null>(null);
  const fitAheadView = useRef({ spreadLength: 1, vertical: settings.verticalCjk });
  fitAheadView.current = { spreadLength: spread.length, vertical: settings.verticalCjk };
  useEffect(() => {
    let live = true;
    const timers: number[] = [];
    for (const [p, url] of urls) {
      const record = translations.get(p);
      if (!record) continue;
      const prepared = prepareLayouts(url, record.bubbles);
      if (spreadKey.split(',').map(Number).includes(p)) continue; // on screen: fitted there
      prepared.then(
        (layouts) => {
          if (!live) return;
          // After the page's own work of this moment (a turn's paint) is done.
          timers.push(
            window.setTimeout(() => {
              const box = stageBox.current;
              const natural = laidImageSize(url, record.bubbles);
              if (!live || !box || !natural?.width || !natural.height) return;
              const view = fitAheadView.current;
              const { width, height } = pageSize(box.width / view.spreadLength, box.height, natural.width / natural.height);
              const bubbles = pageBubbles(record.bubbles, layouts, width, height, view.vertical);
              // A few boxes a task, so that a key press meanwhile is not kept waiting.
              const slice = (from: number) => {
                if (!live || from >= bubbles.length) return;
                fitAhead(width, height, bubbles.slice(from, from + FIT_AHEAD_SLICE));
                timers.push(window.setTimeout(() => slice(from + FIT_AHEAD_SLICE), 0));
              };
              slice(0);
            }, FIT_AHEAD_DELAY_MS),
          );
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
      for (const t of timers) clearTimeout(t);
    };
  }, [urls, translations, spreadKey]);

  // What handlers and queued steps read: the values of the latest render.
  const latest = useRef({ page, slots, total, spreadsOn, spread, rtl, effect, settings, parsed, pageBlob, fullscreen, picking });
  latest.current = { page, slots, total, spreadsOn, spread, rtl, effect, settings, parsed, pageBlob, fullscreen, picking };

  const onOpenSettingsRef = useRef(onOpenSettings);
  onOpenSettingsRef.current = onOpenSettings;

  const queueRef = useRef<TranslationQueue | null>(null);
  if (!queueRef.current) {
    queueRef.current = createTranslationQueue({
      bookId: book.id,
      latest: () => {
        const now = latest.current;
        return {
          settings: now.settings,
          translations: translationsRef.current,
          statuses: statusesRef.current,
          rtl: now.rtl,
          book: now.parsed ? { title: now.parsed.title, pageCount: now.parsed.pages.length } : null,
        };
      },
      setStatus: (p, status) => {
        const next = new Map(statusesRef.current);
        if (status === undefined) next.delete(p);
        else next.set(p, status);
        setStatuses(next);
      },
      showTranslation: (p, record) => {
        setTranslations(new Map(translationsRef.current).set(p, record));
        setFlipped((old) => withoutPage(old, p));
      },
      pageBlob: (p) => latest.current.pageBlob(p),
      preparePage: (blob) => preparePage(blob),
      translatePage: (s, request) => translatePage(s, request),
      store: { saveTranslation, loadGlossary, updateGlossary },
      onOpenSettings: () => onOpenSettingsRef.current(),
    });
  }
  const requestPageTranslation = useCallback((p: number, force: boolean) => queueRef.current!.request(p, force), []);

  // What the assistant sees: the pages on screen when a question is asked.
  const assistantContext = useCallback(() => {
    const now = latest.current;
    return comicMaterial({
      title: book.title,
      parsed: now.parsed !== null,
      rtl: now.rtl,
      pages: [...now.spread].sort((a, b) => a - b),
      pageBlob: now.pageBlob,
      translations: translationsRef.current,
      companions: now.slots.map((s) => {
        const handle = handles.current.get(s.book.id);
        return { title: s.book.title, image: handle?.image, page: handle?.page };
      }),
    });
  }, [book.title]);

  // ---- Turning, linking, seeking ----

  const turnBy = useCallback((direction: 1 | -1, pane: string) => {
    const { total: count, spreadsOn: spreads } = latest.current;
    const slot = latest.current.slots.find((s) => s.book.id === pane);
    if (slot && slot.offset === null) {
      setSlots((list) =>
        list.map((s) => (s.book.id === pane ? { ...s, page: clampPage(s.page + direction, s.book.pageCount) } : s)),
      );
      return;
    }
    setPage((current) => turnTarget(spreadPages(current, count, spreads), direction, count, spreads) ?? current);
    setHovered(null);
    setSelected(null);
  }, []);

  const turnWithEffect = useCallback(
    (direction: 1 | -1, pane: string) => {
      const now = latest.current;
      const root = rootRef.current;
      if (!root) return;
      const stage = (letter: string) => root.querySelector<HTMLElement>(`[data-turn-slot="${letter}"]`);
      const index = now.slots.findIndex((s) => s.book.id === pane);
      const slot = now.slots[index];
      let stages: (HTMLElement | null)[];
      let spread = false;
      if (slot && slot.offset === null) {
        const next = slot.page + direction;
        if (next < 0 || next >= slot.book.pageCount) return;
        stages = [stage(SLOT_LETTERS[index])];
      } else {
        if (turnTarget(now.spread, direction, now.total, now.spreadsOn) === null) return;
        stages = [stage('a'), ...now.slots.map((s, i) => (s.offset !== null ? stage(SLOT_LETTERS[i]) : null))];
        spread = now.spread.length === 2;
      }
      turnPage(
        now.effect,
        now.rtl ? -direction : direction,
        stages.filter((s): s is HTMLElement => s !== null),
        () => flushSync(() => turnBy(direction, pane)),
        spread,
      );
    },
    [turnBy],
  );

  const toggleCompanionLink = useCallback((id: string) => {
    const main = latest.current.page;
    setSlots((list) =>
      list.map((s) => {
        if (s.book.id !== id) return s;
        if (s.offset === null) return { ...s, offset: s.page - main };
        return { ...s, page: clampPage(main + s.offset, s.book.pageCount), offset: null };
      }),
    );
  }, []);

  const seekMain = (chosen: number) => setPage(spreadPages(chosen, total, spreadsOn)[0]);

  const seekCompanion = (slot: CompanionSlot, chosen: number) => {
    if (slot.offset === null) {
      setSlots((list) => list.map((s) => (s.book.id === slot.book.id ? { ...s, page: chosen } : s)));
    } else {
      setPage(clampPage(chosen - slot.offset, total));
    }
  };

  const closeCompanion = (id: string) => {
    setSlots((list) => list.filter((s) => s.book.id !== id));
    handles.current.delete(id);
    setFocus(MAIN);
  };

  const addCompanion = (picked: BookRecord) => {
    setSlots((list) => [...list, { book: picked, page: Math.min(page, picked.pageCount - 1), offset: null }]);
    setFocus(picked.id);
    setPicking(false);
  };

  // ---- Modes ----

  const toggleFitWidth = () =>
    setFitWidth((on) => {
      writeKey('folimora.fitWidth', on ? '0' : '1');
      return !on;
    });

  const enterFullscreen = () => {
    document.documentElement.requestFullscreen?.().catch(() => undefined);
    setFullscreen(true);
    setChrome(false);
    setFullscreenVisits((n) => n + 1);
  };
  const leaveFullscreen = () => {
    exitDocumentFullscreen();
    setFullscreen(false);
    setChrome(false);
  };
  const toggleFullscreen = () => (latest.current.fullscreen ? leaveFullscreen() : enterFullscreen());

  const toggleTranslations = () => {
    setShowTranslations((on) => !on);
    setFlipped(new Set());
  };

  const translateSpread = () => {
    const pages = latest.current.spread;
    const untranslated = pages.filter((p) => !translationsRef.current.has(p));
    if (untranslated.length) for (const p of untranslated) requestPageTranslation(p, false);
    else for (const p of pages) requestPageTranslation(p, true);
  };

  // ---- Effects ----

  // Saving the place, the direction and the companions (also once right after opening).
  useEffect(() => {
    watchSave(savePlace(book.id, (stored) => placeToSave(stored, companions, page, rtl, slots))).catch((err: unknown) =>
      console.error('[reader] saving the reading place failed', err),
    );
  }, [book, companions, page, rtl, slots, watchSave]);

  // The stored translations of the book in the current language.
  const language = settings.targetLang;
  useEffect(() => {
    let current = true;
    setTranslations(new Map());
    setStatuses(new Map());
    loadTranslations(book.id, language).then(
      (loaded) => {
        if (current) setTranslations(loaded);
      },
      (err: unknown) => console.error('[reader] loading translations failed', err),
    );
    return () => {
      current = false;
    };
  }, [book.id, language, setTranslations, setStatuses]);

  // Automatic translation of the visible pages that have neither a translation nor a status.
  useEffect(() => {
    if (!settings.autoTranslate || !parsed) return;
    for (const p of spreadKey.split(',').map(Number)) {
      if (!translations.has(p) && !statuses.has(p)) requestPageTranslation(p, false);
    }
  }, [settings.autoTranslate, parsed, spreadKey, translations, statuses, requestPageTranslation]);

  // One shared pan while fit width is on; it goes back to the top whenever a shown page changes.
  const pan = useMemo(() => (fitWidth ? new PanSync() : null), [fitWidth]);
  const shownBefore = useRef<Map<string, number> | null>(null);
  useLayoutEffect(() => {
    const shown = new Map<string, number>([[MAIN, page]]);
    for (const s of slots) shown.set(s.book.id, shownPage(s, page));
    const before = shownBefore.current;
    shownBefore.current = shown;
    if (!pan || !before) return;
    const changed = [...shown].some(([id, p]) => before.has(id) && before.get(id) !== p);
    if (changed) pan.top();
  }, [pan, page, slots]);

  // The shape of the panes area decides whether two panes stack.
  useLayoutEffect(() => {
    const el = panesRef.current;
    if (!el) return;
    const measure = () => setTall(el.clientHeight > 0 && el.clientWidth / el.clientHeight <= 7 / 10);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [error]);

  // Fullscreen follows the web view.
  useEffect(() => {
    const onChange = () => {
      if (!document.fullscreenElement) {
        setFullscreen(false);
        setChrome(false);
      }
    };
    const query = typeof matchMedia === 'function' ? matchMedia('(display-mode: fullscreen)') : null;
    const onQuery = (e: MediaQueryListEvent) => {
      setFullscreen(e.matches);
      setChrome(false);
      if (e.matches) setFullscreenVisits((n) => n + 1);
    };
    document.addEventListener('fullscreenchange', onChange);
    query?.addEventListener('change', onQuery);
    return () => {
      document.removeEventListener('fullscreenchange', onChange);
      query?.removeEventListener('change', onQuery);
      exitDocumentFullscreen();
    };
  }, []);

  // The keyboard.
  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => {});
  keyHandler.current = (e) => {
    const action = readerKeyAction(e, { rtl, fullscreen, pickerOpen: picking });
    if (!action) return;
    e.preventDefault();
    switch (action.kind) {
      case 'fullscreen':
        return toggleFullscreen();
      case 'turn':
        return turnWithEffect(action.direction, focus);
      case 'link':
        return linkTarget && toggleCompanionLink(linkTarget.book.id);
      case 'fitWidth':
        return toggleFitWidth();
      case 'leaveFullscreen':
        return leaveFullscreen();
      case 'translations':
        return toggleTranslations();
      case 'panel':
        return setPanel((open) => !open);
      case 'translate':
        for (const p of spread) requestPageTranslation(p, false);
        return;
    }
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keyHandler.current(e);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, []);

  const companionBooks = useMemo(() => slots.map((s) => s.book), [slots]);

  const back = (
    <button type="button" onClick={onBack}>
      ← 书架
    </button>
  );

  if (error) {
    return (
      <div className="reader manga-reader">
        <header className="toolbar">{back}</header>
        <SaveFailureNotice failure={saveFailure} />
        <p className="banner error">{error}</p>
      </div>
    );
  }

  // ---- The screen ----

  const spreadLoading = spread.some((p) => statuses.get(p) === 'loading');
  // A failed page is told where the reader looks, over the page, panel open or not.
  const failures = spread.flatMap((p) => {
    const status = statuses.get(p);
    return status && status !== 'loading' ? [{ page: p, message: status.error }] : [];
  });
  const translateLabel = spreadLoading ? '翻译中…' : spread.some((p) => !translations.has(p)) ? '翻译本页' : '重新翻译';
  const active = hovered ?? selected;
  const shownSpread = rtl ? [...spread].reverse() : spread;
  const mainFocused = focus === MAIN && slots.some((s) => s.offset === null);
  const toggleChrome = () => setChrome((shown) => !shown);
  const pagerLabel = spread.map((p) => p + 1).join('–');
  const mainPager = (title?: string) => (
    <Pager rtl={rtl} count={total} page={page} label={pagerLabel} title={title} onSeek={seekMain} />
  );

  return (
    <div
      ref={rootRef}
      className={`reader manga-reader${comparing ? ' comparing' : ''}${fullscreen ? ' fullscreen' : ''}${fullscreen && chrome ? ' chrome-open' : ''}`}
    >
      <header className="toolbar">
        {back}
        <h1 title={book.title}>{book.title}</h1>
        <span className="spacer" />
        <button type="button" className="primary" disabled={spreadLoading || !parsed} onClick={translateSpread}>
          {translateLabel}
        </button>
        <button type="button" className={showTranslations ? 'active' : ''} title="显示译文 / 原文（T）" onClick={toggleTranslations}>
          {showTranslations ? '译文' : '原文'}
        </button>
        <button
          type="button"
          className={spreadsOn ? 'active' : ''}
          disabled={comparing}
          title={comparing ? '几个窗口并列时每本只显示一页' : '双页并排'}
          onClick={() =>
            setDouble((on) => {
              writeKey('folimora.double', on ? '0' : '1');
              return !on;
            })
          }
        >
          双页
        </button>
        {canAnimateTurns() && (
          <ChoiceSelect
            label="翻页动画"
            value={effect}
            choices={turnEffects}
            onChange={(value) => {
              saveTurnEffect(value);
              setEffect(value);
            }}
          />
        )}
        <button type="button" title="翻页方向" onClick={() => setRtl((r) => !r)}>
          {rtl ? '右→左' : '左→右'}
        </button>
        <button type="button" className={panel ? 'active' : ''} title="对照栏（S）" onClick={() => setPanel((open) => !open)}>
          对照
        </button>
        <button
          type="button"
          className={slots.length ? 'active' : ''}
          disabled={full}
          title={full ? '最多四个窗口并列' : '再打开一本漫画并列着看（比如另一种语言的版本），连 AI 助手在内最多四个窗口'}
          onClick={() => setPicking(true)}
        >
          {slots.length ? '加一本' : '并列'}
        </button>
        <AssistantToggle
          open={assistant}
          full={full}
          onToggle={() =>
            setAssistant((open) => {
              saveAssistantOpen(!open);
              return !open;
            })
          }
        />
        <SaveAsSetButton book={book} others={companionBooks} />
        {paneCount >= 3 && (
          <PaneLayoutToggle
            layout={layout}
            onToggle={() =>
              setLayout((old) => {
                const next = otherLayout(old);
                savePaneLayout(next);
                return next;
              })
            }
          />
        )}
        {slots.length === 1 && (
          <button
            type="button"
            className={slots[0].offset !== null ? 'active' : ''}
            title="固定两本现在的页码对应，之后一起翻页（L）"
            onClick={() => toggleCompanionLink(slots[0].book.id)}
          >
            同步翻页
          </button>
        )}
        <button
          type="button"
          className={fitWidth ? 'active' : ''}
          title="页面铺满宽度，上下移动鼠标来看放不下的部分，滚轮翻页（W）"
          onClick={toggleFitWidth}
        >
          全宽
        </button>
        <button
          type="button"
          className={fullscreen ? 'active' : ''}
          title="全屏，点画面中间显示或收起菜单（F 或 ⌃⌘F）"
          onClick={toggleFullscreen}
        >
          全屏
        </button>
        <button type="button" onClick={onOpenSettings}>
          设置
        </button>
      </header>
      <SaveFailureNotice failure={saveFailure} />

      <div className="reader-body">
        <div ref={panesRef} className="panes" data-count={paneCount} data-layout={layout} data-tall={tall ? '' : undefined}>
          <section className={`pane${mainFocused ? ' focused' : ''}`} onPointerDown={() => setFocus(MAIN)}>
            <ComicStage
              name="a"
              rtl={rtl}
              pan={pan}
              onTurn={(d) => turnWithEffect(d, MAIN)}
              onCenter={fullscreen ? toggleChrome : undefined}
            >
              {(box) => {
                stageBox.current = box;
                return shownSpread.map((p) => (
                  <TranslatedPage
                    key={p}
                    url={urls.get(p)}
                    maxWidth={box.width / spread.length}
                    maxHeight={box.height}
                    translation={translations.get(p)}
                    showTranslation={showTranslations}
                    flipped={new Set([...flipped].filter((k) => k.startsWith(`${p}:`)).map((k) => Number(k.split(':')[1])))}
                    activeIndex={active && active.page === p ? active.index : null}
                    vertical={settings.verticalCjk}
                    loading={statuses.get(p) === 'loading'}
                    onToggle={(index) => {
                      const key = entryKey(p, index);
                      setFlipped((old) => {
                        const next = new Set(old);
                        if (!next.delete(key)) next.add(key);
                        return next;
                      });
                      setSelected({ page: p, index });
                    }}
                    onHover={(index) => setHovered(index === null ? null : { page: p, index })}
                  />
                ));
              }}
            </ComicStage>
            {failures.length > 0 && (
              <div className="stage-notices">
                {failures.map(({ page: p, message }) => (
                  <p key={p} className="banner error" role="alert">
                    <span className="message">
                      {spread.length > 1 ? `第 ${p + 1} 页翻译失败：` : '翻译失败：'}
                      {message}
                    </span>
                    <button type="button" onClick={() => requestPageTranslation(p, translations.has(p))}>
                      重试
                    </button>
                  </p>
                ))}
              </div>
            )}
            {comparing && mainPager(book.title)}
          </section>
          {slots.map((slot, i) => (
            <CompanionPane
              key={slot.book.id}
              ref={(handle: CompanionHandle | null) => {
                if (handle) handles.current.set(slot.book.id, handle);
                else handles.current.delete(slot.book.id);
              }}
              book={slot.book}
              page={shownPage(slot, page)}
              rtl={rtl}
              pan={pan}
              focused={slot.offset === null && focus === slot.book.id}
              linked={slot.offset !== null}
              name={SLOT_LETTERS[i]}
              onFocus={() => setFocus(slot.book.id)}
              onTurn={(d) => turnWithEffect(d, slot.book.id)}
              onCenter={fullscreen ? toggleChrome : undefined}
              onSeek={(chosen) => seekCompanion(slot, chosen)}
              onToggleLink={() => toggleCompanionLink(slot.book.id)}
              onClose={() => closeCompanion(slot.book.id)}
            />
          ))}
          {assistant && (
            <AssistantPane
              bookId={book.id}
              getContext={assistantContext}
              suggestions={comicSuggestions(slots.length)}
              scopes={false}
              intro={COMIC_INTRO}
              onClose={() => {
                saveAssistantOpen(false);
                setAssistant(false);
              }}
            />
          )}
        </div>
        {panel && (
          <TranslationPanel
            pages={spread}
            translations={translations}
            status={statuses}
            active={active}
            onHover={setHovered}
            onSelect={setSelected}
            onTranslate={(p, translated) => requestPageTranslation(p, translated)}
          />
        )}
      </div>
      {!comparing && mainPager()}
      {fullscreen && (
        <div key={fullscreenVisits} className="fullscreen-hint">
          点画面中间显示菜单
        </div>
      )}
      {picking && (
        <BookPicker
          text={false}
          like={book}
          exclude={[book.id, ...slots.map((s) => s.book.id)]}
          onPick={addCompanion}
          onClose={() => setPicking(false)}
        />
      )}
    </div>
  );
}

export default MangaReader;
