// Mounts a translated page, a fitted text, the side panel or the whole comic reader on a page of
// its own over the real database module, so browser tests drive them in Chromium.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import * as db from '../../../web/src/library/db';
import { defaultSettings, type AiSettings } from '../../../web/src/lib/settings';
import type { BookRecord, TranslationRecord } from '../../../web/src/library/records';
import { FittedText } from '../../../web/src/reader/manga/FittedText';
import { TranslatedPage } from '../../../web/src/reader/manga/TranslatedPage';
import { TranslationPanel, type EntryRef } from '../../../web/src/reader/manga/TranslationPanel';
import type { TranslationStatus } from '../../../web/src/reader/manga/translationQueue';
import { MangaReader } from '../../../web/src/reader/MangaReader';
import '../../../web/src/styles.css';
import '../../../web/src/reader/shared/stage.css';

let root: Root | null = null;
const events: { type: string; value?: unknown }[] = [];

function mount(node: React.ReactNode) {
  root?.unmount();
  root = createRoot(document.getElementById('root')!);
  events.length = 0;
  flushSync(() => root!.render(node));
}

const bytes = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));

/** An object URL of a PNG given in base64. */
function imageUrl(base64: string) {
  return URL.createObjectURL(new Blob([bytes(base64)], { type: 'image/png' }));
}

interface PageOptions {
  /** Base64 of the page's PNG, or a URL as it is. */
  image?: string;
  url?: string;
  maxWidth: number;
  maxHeight: number;
  translation?: TranslationRecord;
  showTranslation?: boolean;
  flipped?: number[];
  activeIndex?: number | null;
  vertical?: boolean;
  loading?: boolean;
}

let pageOptions: PageOptions | null = null;
let pageUrl: string | undefined;

function renderPage() {
  const o = pageOptions!;
  root!.render(
    <div className="room" style={{ width: o.maxWidth, height: o.maxHeight }}>
      <TranslatedPage
        url={pageUrl}
        maxWidth={o.maxWidth}
        maxHeight={o.maxHeight}
        translation={o.translation}
        showTranslation={o.showTranslation ?? true}
        flipped={new Set(o.flipped ?? [])}
        activeIndex={o.activeIndex ?? null}
        vertical={o.vertical ?? false}
        loading={o.loading ?? false}
        onToggle={(i) => events.push({ type: 'toggle', value: i })}
        onHover={(i) => events.push({ type: 'hover', value: i })}
      />
    </div>,
  );
}

interface PanelOptions {
  pages: number[];
  translations: [number, TranslationRecord][];
  status: [number, TranslationStatus][];
  active: EntryRef | null;
}

const harness = {
  db,
  events,
  async addComic(id: string, title: string, base64: string, pageCount: number, extra: Partial<BookRecord> = {}) {
    const record: BookRecord = {
      id,
      title,
      author: '',
      fileName: `${id}.cbz`,
      rtl: false,
      pageCount,
      lastPage: 0,
      addedAt: Date.now(),
      cover: null,
      ...extra,
    };
    await db.addBook(record, new File([bytes(base64)], record.fileName, { type: 'application/zip' }));
  },
  page(options: PageOptions) {
    pageOptions = options;
    pageUrl = options.image ? imageUrl(options.image) : options.url;
    mount(null);
    flushSync(renderPage);
  },
  updatePage(changes: Partial<PageOptions>) {
    pageOptions = { ...pageOptions!, ...changes };
    flushSync(renderPage);
  },
  fitted(o: { text: string; max: number; vertical?: boolean; width: number; height: number; kind?: string }) {
    mount(
      <div className="page" style={{ width: o.width + 40, height: o.height + 40 }}>
        <div
          className={`bubble ${o.kind ?? 'dialogue'}${o.vertical ? ' vertical' : ''}`}
          style={{ left: 20, top: 20, width: o.width, height: o.height }}
        >
          <FittedText text={o.text} max={o.max} vertical={o.vertical ?? false} layoutKey={`${o.width}x${o.height}`} />
        </div>
      </div>,
    );
  },
  /** Many fitted texts at once, each in a box of its own, fitted together as a page's are. */
  fittedBoxes(list: { text: string; max: number; vertical?: boolean; width: number; height: number; kind?: string }[]) {
    mount(
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
        {list.map((o, i) => (
          <div key={i} className="page" style={{ width: o.width + 8, height: o.height + 8 }}>
            <div className={`bubble ${o.kind ?? 'dialogue'}${o.vertical ? ' vertical' : ''}`} style={{ left: 4, top: 4, width: o.width, height: o.height }}>
              <FittedText text={o.text} max={o.max} vertical={o.vertical ?? false} layoutKey={`${o.width}x${o.height}`} />
            </div>
          </div>
        ))}
      </div>,
    );
  },
  panel(o: PanelOptions) {
    mount(
      <div style={{ display: 'flex', height: '100%' }}>
        <TranslationPanel
          pages={o.pages}
          translations={new Map(o.translations)}
          status={new Map(o.status)}
          active={o.active}
          onHover={(e) => events.push({ type: 'hover', value: e })}
          onSelect={(e) => events.push({ type: 'select', value: e })}
          onTranslate={(page, translated) => events.push({ type: 'translate', value: { page, translated } })}
        />
      </div>,
    );
  },
  async reader(mainId: string, companionIds: string[] = [], settings: Partial<AiSettings> = {}) {
    const books = await db.listBooks();
    const find = (id: string) => books.find((b) => b.id === id)!;
    mount(
      <MangaReader
        book={find(mainId)}
        companions={companionIds.map(find)}
        settings={{ ...defaultSettings(), ...settings }}
        onBack={() => events.push({ type: 'back' })}
        onOpenSettings={() => events.push({ type: 'settings' })}
      />,
    );
  },
};

declare global {
  interface Window {
    harness: typeof harness;
  }
}
window.harness = harness;
document.body.dataset.ready = '1';
