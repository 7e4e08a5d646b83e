// The screen of a text book: the main pane, up to three companion editions and the assistant pane,
// with the reading state stored in the book's record and the panes scrolling in step.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type CSSProperties } from 'react';
import { AssistantPane } from '../ai/assistant/AssistantPane';
import { TEXT_INTRO, textSuggestions } from '../ai/assistant/chips';
import type { GetContext } from '../ai/assistant/material';
import { textMaterial } from '../ai/assistant/textMaterial';
import { alignEditions } from '../align/editions';
import { alignByHeadings, type PaneText } from '../align/headings';
import { AlignmentCancelled } from '../align/queue';
import { alignByToc, canAlignByToc } from '../align/toc';
import type { BookRecord, TextCompanion } from '../library/records';
import { BookPicker } from '../library/sets/BookPicker';
import { SaveAsSetButton } from '../library/sets/SaveAsSetButton';
import { errorText } from '../lib/errorText';
import { SkinButton } from '../lib/skin';
import { useMounted } from '../lib/useMounted';
import { readKey, writeKey } from '../lib/storage';
import { ChoiceSelect } from './shared/ChoiceSelect';
import { SaveFailureNotice, savePlace, useSaveFailure } from './shared/SaveNotice';
import { AssistantToggle, otherLayout, PaneLayoutToggle } from './shared/ToolbarToggles';
import {
  loadAssistantOpen,
  loadPaneLayout,
  loadTextMode,
  loadTurnEffect,
  saveAssistantOpen,
  savePaneLayout,
  saveTextMode,
  saveTurnEffect,
  textModes,
  turnEffects,
  type PaneLayout,
  type TextMode,
  type TurnEffect,
} from './shared/readingChoices';
import { canAnimateTurns } from './shared/turnPage';
import { mapOffset, positionAt, swapAnchors } from './text/anchors';
import { countsDiffer, hintLines, linkAt, pinAt, PROGRESS_STEP, rescaled, unlink } from './text/linking';
import { TextPane, type TextPaneHandle } from './text/TextPane';
import { addedCompanion, openText, readTextSize, stepTextSize, textRecord, ThrottledSaver, TEXT_SIZES } from './text/textState';
import './text/reader.css';

export interface TextReaderProps {
  book: BookRecord;
  companions: BookRecord[];
  onBack: () => void;
}

type Side = 'main' | string;

const MAIN: Side = 'main';

export function TextReader({ book, companions: given, onBack }: TextReaderProps) {
  // Computed once per reader: the state as stored, migrated from its older forms.
  const opened = useMemo(() => openText(book, given.slice(0, 3)), []); // eslint-disable-line react-hooks/exhaustive-deps
  const pairs = useRef(opened.pairs).current;
  const base = opened.record;

  const comps = useRef<TextCompanion[]>(opened.companions);
  const [, rerender] = useReducer((n: number) => n + 1, 0);

  const [size, setSize] = useState(() => readTextSize(readKey('folimora.textSize')));
  const [mode, setMode] = useState<TextMode>(loadTextMode);
  const [effect, setEffect] = useState<TurnEffect>(loadTurnEffect);
  const [layout, setLayout] = useState<PaneLayout>(loadPaneLayout);
  const [assistant, setAssistant] = useState(() => loadAssistantOpen() && opened.companions.length < 3);
  const [picker, setPicker] = useState(false);
  const [focused, setFocused] = useState<Side>(MAIN);
  const [pinMode, setPinMode] = useState(false);
  const [picked, setPicked] = useState<Record<string, number>>({});

  const mainPane = useRef<TextPaneHandle | null>(null);
  const panes = useRef(new Map<string, TextPaneHandle>()).current;
  const generations = useRef(new Map<string, number>()).current;
  const tocRunning = useRef(new Set<string>()).current;
  const tocFailed = useRef(new Set<string>()).current;
  const firstPick = useRef<{ side: Side; block: number } | null>(null);
  const mounted = useMounted();

  const { failure: saveFailure, watch: watchSave } = useSaveFailure();
  const saver = useRef<ThrottledSaver | null>(null);
  // Only the text state is written: the rest of the stored record stays as it is stored.
  saver.current ??= new ThrottledSaver((record) => watchSave(savePlace(record.id, { text: record.text })));

  // ---- state access ----

  const main = () => {
    const h = mainPane.current;
    return h && h.chars() > 0 ? h : null;
  };
  const paneOf = (id: string) => {
    const h = panes.get(id);
    return h && h.chars() > 0 ? h : null;
  };
  const find = (id: string) => comps.current.find((k) => k.book.id === id);
  const paneText = (h: TextPaneHandle): PaneText => ({ blocks: h.blocks(), chars: h.chars() });

  const saveTextState = (immediate: boolean) => {
    const reading = (h: TextPaneHandle | null) => (h ? { chars: h.chars(), pos: h.pos(), offset: h.offset() } : null);
    const record = textRecord(base, reading(mainPane.current), comps.current, (id) => reading(panes.get(id) ?? null), pairs);
    if (record) saver.current!.save(record, immediate);
  };
  const flushTextState = () => saver.current!.flush();

  /** Replaces the companion list (or one companion) and writes at once. */
  const setCompanions = (next: TextCompanion[]) => {
    comps.current = next;
    rerender();
    saveTextState(true);
  };
  const updateCompanion = (id: string, change: (k: TextCompanion) => TextCompanion) => {
    const k = find(id);
    if (!k) return;
    setCompanions(comps.current.map((x) => (x === k ? change(x) : x)));
  };

  const ratioOf = (h: TextPaneHandle, m: TextPaneHandle) => h.chars() / m.chars();

  // ---- linked scrolling ----

  const followMove = (source: Side, x: number) => {
    const m0 = main();
    if (!m0) return;
    let m = x;
    if (source !== MAIN) {
      const k = find(source);
      const h = paneOf(source);
      if (!k || !k.linked || !h) {
        saveTextState(false);
        return;
      }
      m = mapOffset(swapAnchors(k.anchors), m0.chars() / h.chars(), x);
      m0.scrollToOffset(m);
    }
    for (const k of comps.current) {
      if (k.book.id === source || !k.linked) continue;
      const h = paneOf(k.book.id);
      if (h) h.scrollToOffset(mapOffset(k.anchors, ratioOf(h, m0), m));
    }
    saveTextState(false);
  };

  const bumpGeneration = (id: string) => {
    const n = (generations.get(id) ?? 0) + 1;
    generations.set(id, n);
    return n;
  };

  const toggleLink = (id: string) => {
    const k = find(id);
    const m0 = main();
    const h = paneOf(id);
    if (!k || !m0 || !h) return;
    bumpGeneration(id);
    if (k.linked) {
      updateCompanion(id, unlink);
      return;
    }
    updateCompanion(id, (x) => linkAt(x, m0.offset(), h.offset(), ratioOf(h, m0)));
  };

  const startTocAlignment = (id: string) => {
    const m0 = main();
    const h = paneOf(id);
    if (tocRunning.has(id) || !m0 || !h) return;
    tocRunning.add(id);
    alignByToc(paneText(m0), paneText(h))
      .then(
        (anchors) => ({ anchors, trouble: undefined as string | undefined }),
        (err: unknown) => ({ anchors: [] as typeof pairs[string]['anchors'], trouble: errorText(err) }),
      )
      .then(({ anchors, trouble }) => {
        tocRunning.delete(id);
        if (trouble !== undefined) tocFailed.add(id);
        if (!mounted.current) return;
        const k = find(id);
        if (!k || k.linked) return;
        const m1 = main();
        const h1 = paneOf(id);
        if (anchors.length > 0 && m1 && h1) {
          h1.scrollToOffset(mapOffset(anchors, ratioOf(h1, m1), m1.offset()));
          updateCompanion(id, (x) => {
            const { pending: _p, trouble: _t, ...rest } = x;
            return { ...rest, aligned: anchors.length, anchors, auto: true, linked: true };
          });
        } else {
          updateCompanion(id, (x) => {
            const { pending: _p, trouble: _t, ...rest } = x;
            return { ...rest, aligned: 0, ...(trouble !== undefined ? { trouble } : { asked: true }) };
          });
        }
      });
  };

  const startAlignment = (id: string, pins?: TextCompanion['pins']) => {
    const m0 = main();
    const h = paneOf(id);
    if (!m0 || !h) return;
    const run = bumpGeneration(id);
    const current = () => generations.get(id) === run;
    let shown = 0;
    updateCompanion(id, (x) => {
      const { failure: _f, ...rest } = x;
      return { ...rest, progress: 0 };
    });
    alignEditions(
      m0.blocks(),
      h.blocks(),
      pins ?? [],
      (fraction) => {
        if (!current() || !mounted.current || fraction - shown < PROGRESS_STEP) return;
        shown = fraction;
        updateCompanion(id, (x) => ({ ...x, progress: fraction }));
      },
      () => !current() || !mounted.current || !find(id),
      [book.id, id],
    ).then(
      (result) => {
        const m1 = main();
        const h1 = paneOf(id);
        if (!current() || !mounted.current || !m1 || !h1 || !find(id)) return;
        if (result.anchors.length < 2) {
          updateCompanion(id, (x) => {
            const { progress: _p, ...rest } = x;
            return { ...rest, failure: '两本书里认不出对应的内容' };
          });
          return;
        }
        h1.scrollToOffset(mapOffset(result.anchors, ratioOf(h1, m1), m1.offset()));
        updateCompanion(id, (x) => {
          const { progress: _p, pending: _q, ...rest } = x;
          return { ...rest, anchors: result.anchors, gaps: result.gaps, auto: true, linked: true, aligned: result.anchors.length };
        });
      },
      (err: unknown) => {
        if (!current() || err instanceof AlignmentCancelled) return;
        console.error('[align]', err);
        if (!mounted.current) return;
        updateCompanion(id, (x) => {
          const { progress: _p, ...rest } = x;
          return { ...rest, failure: errorText(err) };
        });
        const k = find(id);
        const m1 = main();
        const h1 = paneOf(id);
        if (k && !k.linked && !k.asked && !tocFailed.has(id) && m1 && h1 && canAlignByToc(paneText(m1), paneText(h1))) {
          updateCompanion(id, (x) => ({ ...x, pending: 'ai' }));
          startTocAlignment(id);
        }
      },
    );
  };

  const onPaneReady = () => {
    const m0 = main();
    if (!m0) return;
    for (const k0 of [...comps.current]) {
      const id = k0.book.id;
      const h = paneOf(id);
      if (!h || !find(id)) continue;
      const counts: [number, number] = [m0.chars(), h.chars()];
      const differ = countsDiffer(k0, counts[0], counts[1]);
      if (!k0.pending && (k0.anchors.length === 0 || !differ)) continue;
      let k = differ && k0.anchors.length > 0 ? rescaled(k0, counts[0], counts[1]) : k0;
      if (k.pending === 'sync') {
        h.scrollToOffset(mapOffset(k.anchors, ratioOf(h, m0), m0.offset()));
        const { pending: _p, ...rest } = k;
        k = { ...rest, chars: counts, linked: true };
        updateCompanion(id, () => k);
        if (k.auto && !k.gaps) startAlignment(id, k.pins);
      } else if (!k.pending) {
        k = { ...k, chars: counts };
        updateCompanion(id, () => k);
      } else {
        const headings = alignByHeadings(paneText(m0), paneText(h));
        const { pending: _p, ...rest } = k;
        if (headings.length > 0) {
          h.scrollToOffset(mapOffset(headings, ratioOf(h, m0), m0.offset()));
          k = { ...rest, chars: counts, aligned: headings.length, anchors: headings, auto: true, linked: true };
        } else {
          k = { ...rest, chars: counts };
        }
        updateCompanion(id, () => k);
        startAlignment(id, k.pins);
      }
    }
    saveTextState(false);
  };

  const pickBlock = (side: Side, block: number) => {
    const m0 = main();
    if (!m0 || comps.current.length === 0) return;
    const h = side === MAIN ? m0 : paneOf(side);
    const b = h?.blocks()[block];
    if (!h || !b || b.aside) return;
    if (pinMode) {
      const first = firstPick.current;
      if (!first || first.side === side || (first.side !== MAIN && side !== MAIN)) {
        firstPick.current = { side, block };
        setPicked({ [side]: block });
        return;
      }
      const [mainBlock, compSide, compBlock] =
        first.side === MAIN ? [first.block, side, block] : [block, first.side, first.block];
      firstPick.current = null;
      setPicked({ [MAIN]: mainBlock, [compSide]: compBlock });
      const hk = paneOf(compSide);
      if (!find(compSide) || !hk) return;
      const pin: [number, number] = [m0.blocks()[mainBlock].start, hk.blocks()[compBlock].start];
      bumpGeneration(compSide);
      let pins: TextCompanion['pins'];
      updateCompanion(compSide, (x) => {
        const next = pinAt(x, pin);
        pins = next.pins;
        return next;
      });
      startAlignment(compSide, pins);
      return;
    }
    const middle = b.start + b.length / 2;
    let m = middle;
    if (side !== MAIN) {
      const k = find(side)!;
      m = mapOffset(swapAnchors(k.anchors), m0.chars() / h.chars(), middle);
    }
    const marks: Record<string, number> = { [side]: block };
    if (side !== MAIN) marks[MAIN] = positionAt(m0.blocks(), m).block;
    for (const k of comps.current) {
      const hk = paneOf(k.book.id);
      if (k.book.id === side || !hk) continue;
      marks[k.book.id] = positionAt(hk.blocks(), mapOffset(k.anchors, ratioOf(hk, m0), m)).block;
    }
    setPicked(marks);
  };

  // What the assistant sees: every pane as it is when a question is asked.
  const assistantContext: GetContext = (scope, question, isAborted, onReading) =>
    textMaterial(
      { title: book.title, pane: mainPane.current, bookId: book.id },
      comps.current.map((k) => ({ title: k.book.title, pane: panes.get(k.book.id) ?? null })),
      scope,
      question,
      isAborted,
      onReading,
    );

  const togglePinMode = () => {
    firstPick.current = null;
    setPicked({});
    setPinMode((on) => !on);
  };

  // ---- companions ----

  const addCompanion = (b: BookRecord) => {
    const m0 = main();
    const progress = m0 ? m0.offset() / m0.chars() : 0;
    setCompanions([...comps.current, addedCompanion(b, pairs[b.id], progress)]);
    setFocused(b.id);
    setPicker(false);
  };

  const closeCompanion = (id: string) => {
    setCompanions(comps.current.filter((k) => k.book.id !== id));
    setFocused(MAIN);
  };

  // ---- saving on leaving ----

  useEffect(() => {
    saveTextState(true);
    const onHidden = () => {
      if (document.visibilityState === 'hidden') flushTextState();
    };
    window.addEventListener('pagehide', flushTextState);
    window.addEventListener('blur', flushTextState);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('pagehide', flushTextState);
      window.removeEventListener('blur', flushTextState);
      document.removeEventListener('visibilitychange', onHidden);
      flushTextState();
      saver.current!.dispose();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- keys ----

  const companions = comps.current;
  const paneCount = 1 + companions.length + (assistant ? 1 : 0);
  const full = paneCount >= 4;
  const paged = mode !== 'scroll';

  const linkTarget = (): string | null => {
    if (focused !== MAIN && find(focused)) return focused;
    if (focused === MAIN && comps.current.length === 1) return comps.current[0].book.id;
    return null;
  };
  const focusedPane = () => (focused === MAIN ? mainPane.current : (panes.get(focused) ?? null));

  const keyState = useRef({ linkTarget, focusedPane, toggleLink, paged, picker });
  keyState.current = { linkTarget, focusedPane, toggleLink, paged, picker };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      const target = e.target as HTMLElement | null;
      if (target?.closest?.('input, textarea, select, [contenteditable]:not([contenteditable="false"])')) return;
      if (e.metaKey || e.ctrlKey || e.altKey || s.picker) return;
      if (e.key === 'l' || e.key === 'L') {
        e.preventDefault();
        const id = s.linkTarget();
        if (id) s.toggleLink(id);
        return;
      }
      if (!s.paged) return;
      const space = e.key === ' ';
      if (space && target?.closest?.('button')) return;
      let direction: 1 | -1 | 0 = 0;
      if (e.key === 'ArrowLeft' || e.key === 'PageUp' || (space && e.shiftKey)) direction = -1;
      else if (e.key === 'ArrowRight' || e.key === 'PageDown' || (space && !e.shiftKey)) direction = 1;
      if (!direction) return;
      e.preventDefault();
      s.focusedPane()?.turn(direction);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // ---- wiring ----

  const sheetsOf = (ids: string[], withMain: boolean) => {
    const out: HTMLElement[] = [];
    if (withMain) {
      const s = mainPane.current?.sheet();
      if (s) out.push(s);
    }
    for (const id of ids) {
      const s = panes.get(id)?.sheet();
      if (s) out.push(s);
    }
    return out;
  };
  const linkedIds = (except?: string) => comps.current.filter((k) => k.linked && k.book.id !== except).map((k) => k.book.id);

  const leave = () => {
    flushTextState();
    onBack();
  };

  const setPaneRef = useCallback(
    (id: string) => (h: TextPaneHandle | null) => {
      if (h) panes.set(id, h);
      else panes.delete(id);
    },
    [panes],
  );
  const paneRefs = useRef(new Map<string, (h: TextPaneHandle | null) => void>()).current;
  const refFor = (id: string) => {
    let f = paneRefs.get(id);
    if (!f) paneRefs.set(id, (f = setPaneRef(id)));
    return f;
  };

  const others = useMemo(() => companions.map((k) => k.book), [companions.map((k) => k.book.id).join('\n')]); // eslint-disable-line react-hooks/exhaustive-deps
  const one = companions.length === 1 ? companions[0] : null;
  const mainUnmatched = useMemo(() => (one?.gaps ? new Set(one.gaps[0]) : null), [one?.gaps]);
  const hints = hintLines(companions, pinMode);

  const changeSize = (direction: 1 | -1) => {
    const next = stepTextSize(size, direction);
    setSize(next);
    writeKey('folimora.textSize', String(next));
  };

  return (
    <div
      className={`reader text-reader${paneCount > 1 ? ' comparing' : ''}`}
      style={{ '--text-size': `${size}px` } as CSSProperties}
    >
      <header className="toolbar">
        <button type="button" onClick={leave}>
          ← 书架
        </button>
        <h1 title={book.title}>{book.title}</h1>
        <span className="spacer" />
        <SkinButton />
        <ChoiceSelect
          label="阅读方式"
          value={mode}
          choices={textModes}
          onChange={(v) => {
            saveTextMode(v);
            setMode(v);
          }}
        />
        {paged && canAnimateTurns() && (
          <ChoiceSelect
            label="翻页动画"
            value={effect}
            choices={turnEffects}
            onChange={(v) => {
              saveTurnEffect(v);
              setEffect(v);
            }}
          />
        )}
        <span className="group">
          <button type="button" title="字小一点" disabled={size <= TEXT_SIZES[0]} onClick={() => changeSize(-1)}>
            A−
          </button>
          <button type="button" title="字大一点" disabled={size >= TEXT_SIZES[TEXT_SIZES.length - 1]} onClick={() => changeSize(1)}>
            A＋
          </button>
        </span>
        <button
          type="button"
          className={companions.length ? 'active' : undefined}
          title={full ? '最多四个窗口并列' : '再打开一本书并列着看（比如另一种语言的译本），连 AI 助手在内最多四个窗口'}
          disabled={full}
          onClick={() => setPicker(true)}
        >
          {companions.length ? '加一本' : '并列'}
        </button>
        <AssistantToggle open={assistant} full={full} onToggle={() => toggleAssistant()} />
        <SaveAsSetButton book={book} others={others} />
        {paneCount >= 3 && (
          <PaneLayoutToggle
            layout={layout}
            onToggle={() => {
              const next = otherLayout(layout);
              setLayout(next);
              savePaneLayout(next);
            }}
          />
        )}
        {companions.length > 0 && (
          <button
            type="button"
            className={pinMode ? 'active' : undefined}
            title="两边各点一段说“这两段对应”，之间的部分按它重新对"
            onClick={togglePinMode}
          >
            钉对应点
          </button>
        )}
        {one && (
          <button
            type="button"
            className={one.linked ? 'active' : undefined}
            title="把两边各自滚到同一句话再点这里，之后两本一起滚动（L）"
            onClick={() => toggleLink(one.book.id)}
          >
            同步滚动
          </button>
        )}
      </header>
      <SaveFailureNotice failure={saveFailure} />
      {hints.map((line) => (
        <p key={line} className="text-hint dim">
          {line}
        </p>
      ))}
      <div className="reader-body">
        <div className="panes" data-count={paneCount} data-layout={layout}>
          <TextPane
            ref={mainPane}
            book={book}
            initial={opened.mainStart}
            title={companions.length ? book.title : null}
            onFocus={() => setFocused(MAIN)}
            onReady={onPaneReady}
            onMove={(x) => followMove(MAIN, x)}
            mode={mode}
            effect={effect}
            size={size}
            slot={0}
            followers={() => sheetsOf(linkedIds(), false)}
            highlight={picked[MAIN] ?? null}
            unmatched={mainUnmatched}
            onPick={companions.length ? (b) => pickBlock(MAIN, b) : null}
          />
          {companions.map((k, i) => (
            <CompanionTextPane
              key={k.book.id}
              k={k}
              index={i}
              paneRef={refFor(k.book.id)}
              mode={mode}
              effect={effect}
              size={size}
              highlight={picked[k.book.id] ?? null}
              onFocus={() => setFocused(k.book.id)}
              onReady={onPaneReady}
              onMove={(x) => followMove(k.book.id, x)}
              onToggleLink={() => toggleLink(k.book.id)}
              onClose={() => closeCompanion(k.book.id)}
              onPick={(b) => pickBlock(k.book.id, b)}
              followers={() => (k.linked ? sheetsOf(linkedIds(k.book.id), true) : [])}
            />
          ))}
          {assistant && (
            <AssistantPane
              bookId={book.id}
              getContext={assistantContext}
              suggestions={textSuggestions(companions.length)}
              scopes
              intro={TEXT_INTRO}
              onClose={() => toggleAssistant()}
            />
          )}
        </div>
      </div>
      {picker && (
        <BookPicker
          exclude={[book.id, ...companions.map((k) => k.book.id)]}
          text
          like={book}
          onPick={addCompanion}
          onClose={() => setPicker(false)}
        />
      )}
    </div>
  );

  function toggleAssistant() {
    const next = !assistant;
    if (next && full) return;
    setAssistant(next);
    saveAssistantOpen(next);
  }
}

interface CompanionTextPaneProps {
  k: TextCompanion;
  index: number;
  paneRef: (h: TextPaneHandle | null) => void;
  mode: TextMode;
  effect: TurnEffect;
  size: number;
  highlight: number | null;
  onFocus: () => void;
  onReady: () => void;
  onMove: (offset: number) => void;
  onToggleLink: () => void;
  onClose: () => void;
  onPick: (block: number) => void;
  followers: () => HTMLElement[];
}

function CompanionTextPane({ k, index, paneRef, ...rest }: CompanionTextPaneProps) {
  const unmatched = useMemo(() => (k.gaps ? new Set(k.gaps[1]) : null), [k.gaps]);
  return (
    <TextPane
      ref={paneRef}
      book={k.book}
      initial={k.start}
      title={k.book.title}
      companion={{ linked: k.linked, onToggleLink: rest.onToggleLink, onClose: rest.onClose }}
      onFocus={rest.onFocus}
      onReady={rest.onReady}
      onMove={rest.onMove}
      mode={rest.mode}
      effect={rest.effect}
      size={rest.size}
      slot={index + 1}
      followers={rest.followers}
      highlight={rest.highlight}
      unmatched={unmatched}
      onPick={rest.onPick}
    />
  );
}

export default TextReader;
