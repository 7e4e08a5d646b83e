// Mounts one text pane, or the whole text reader, on a page of its own over the real database
// module, so browser tests and the benchmark drive them in Chromium.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { parseBook } from '../../../web/src/library/parse/parseBook';
import * as db from '../../../web/src/library/db';
import type { BookRecord, TextState } from '../../../web/src/library/records';
import type { TextMode, TurnEffect } from '../../../web/src/reader/shared/readingChoices';
import { TextPane, type PaneStart, type TextPaneHandle } from '../../../web/src/reader/text/TextPane';
import { TextReader } from '../../../web/src/reader/TextReader';
import '../../../web/src/styles.css';

let root: Root | null = null;
const events: { type: string; value?: number }[] = [];

interface PaneOptions {
  id: string;
  initial?: PaneStart;
  mode?: TextMode;
  effect?: TurnEffect;
  size?: number;
  /** Scroller width and height in px. */
  width?: number;
  height?: number;
  pick?: boolean;
  highlight?: number | null;
}

let paneOptions: PaneOptions | null = null;
let paneBook: BookRecord | null = null;

function renderPane() {
  const o = paneOptions!;
  const size = o.size ?? 18;
  root!.render(
    <div
      className="pane-box"
      style={{ width: o.width ?? 1000, height: (o.height ?? 800) + 60, '--text-size': `${size}px` } as React.CSSProperties}
    >
      <style>{`.pane-box .text-scroll { flex: none; height: ${o.height ?? 800}px; }`}</style>
      <TextPane
        ref={(h) => {
          harness.handle = h;
        }}
        book={paneBook!}
        initial={o.initial ?? { block: 0, frac: 0 }}
        mode={o.mode ?? 'scroll'}
        effect={o.effect ?? 'none'}
        size={size}
        slot={0}
        highlight={o.highlight ?? null}
        onReady={() => events.push({ type: 'ready' })}
        onMove={(value) => events.push({ type: 'move', value })}
        onPick={o.pick ? (value) => events.push({ type: 'pick', value }) : null}
      />
    </div>,
  );
}

const harness = {
  db,
  events,
  handle: null as TextPaneHandle | null,
  async addBook(id: string, title: string, base64: string, text?: Partial<TextState>) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const record: BookRecord = {
      id,
      title,
      author: '佚名',
      fileName: `${id}.epub`,
      rtl: false,
      pageCount: 0,
      lastPage: 0,
      addedAt: Date.now(),
      cover: null,
      text: { block: 0, frac: 0, progress: 0, ...text },
    };
    await db.addBook(record, new File([bytes], record.fileName, { type: 'application/epub+zip' }));
  },
  async book(id: string) {
    return (await db.listBooks()).find((b) => b.id === id) ?? null;
  },
  async pane(options: PaneOptions) {
    root?.unmount();
    root = createRoot(document.getElementById('root')!);
    paneBook = (await harness.book(options.id))!;
    paneOptions = options;
    events.length = 0;
    renderPane();
  },
  update(changes: Partial<PaneOptions>) {
    paneOptions = { ...paneOptions!, ...changes };
    flushSync(renderPane);
  },
  async reader(mainId: string, companionIds: string[] = []) {
    root?.unmount();
    root = createRoot(document.getElementById('root')!);
    const main = (await harness.book(mainId))!;
    const companions = await Promise.all(companionIds.map(async (id) => (await harness.book(id))!));
    events.length = 0;
    root.render(<TextReader book={main} companions={companions} onBack={() => events.push({ type: 'back' })} />);
  },
  /** Milliseconds to read and parse a stored book (what opening a pane waits for first). */
  async parseTime(id: string) {
    const file = (await db.getBookFile(id))!;
    const t0 = performance.now();
    const parsed = await parseBook(file, `${id}.epub`);
    const time = performance.now() - t0;
    await parsed.zip.close();
    return time;
  },
  unmount() {
    root?.unmount();
    root = null;
  },
};

declare global {
  interface Window {
    harness: typeof harness;
  }
}
window.harness = harness;
document.body.dataset.ready = '1';
