// Mounts the readers' set button and book picker alone on a page, over the real database module,
// so browser tests can drive them without a reader around them.
import type { ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import * as db from '../../../web/src/library/db';
import { LibraryScreen } from '../../../web/src/library/LibraryScreen';
import type { BookRecord } from '../../../web/src/library/records';
import { BookPicker } from '../../../web/src/library/sets/BookPicker';
import { SaveAsSetButton } from '../../../web/src/library/sets/SaveAsSetButton';
import '../../../web/src/styles.css';

let root: Root | null = null;
const events: string[] = [];

async function booksById(ids: string[]): Promise<BookRecord[]> {
  const all = await db.listBooks();
  return ids.map((id) => all.find((b) => b.id === id)!);
}

function mount(node: ReactNode) {
  root?.unmount();
  const el = document.getElementById('root')!;
  root = createRoot(el);
  root.render(node);
}

const harness = {
  db,
  events,
  async picker(exclude: string[], text: boolean, likeId?: string) {
    const like = likeId ? (await booksById([likeId]))[0] : null;
    mount(
      <BookPicker
        exclude={exclude}
        text={text}
        like={like}
        onPick={(b) => events.push(`pick:${b.id}`)}
        onClose={() => events.push('close')}
      />,
    );
  },
  async saveButton(bookId: string, otherIds: string[]) {
    const [book, ...others] = await booksById([bookId, ...otherIds]);
    mount(
      <div className="toolbar">
        <SaveAsSetButton book={book} others={others} />
      </div>,
    );
  },
  /** The library screen alone, as the app root shows it (benchmarks mount it again and again). */
  library() {
    mount(<LibraryScreen onOpen={() => {}} onOpenSettings={() => {}} incoming={[]} onImported={() => {}} />);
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
