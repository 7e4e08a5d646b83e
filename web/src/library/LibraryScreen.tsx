import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type DragEvent, type MouseEvent } from 'react';
import { productTitle } from '../lib/productTitle';
import { SkinButton } from '../lib/skin';
import { deleteBook, listBooks, listNewestBooks, listSets, saveSet, StoreError } from './db';
import { importBook } from './import/importBook';
import { ImportStatusLine, useStatusText } from './import/ImportStatusLine';
import type { BookRecord, SetRecord } from './records';
import { SetDialog } from './sets/SetDialog';
import { companionsAmong, companionsOf, kindLabel, progressLabel, readingProgress } from './shelf/bookInfo';
import { CoverArt } from './shelf/CoverArt';
import { arrangeShelf, canDropOn, isPickable, keepCovers, mainOfDrop, mainOfPicks, type ShelfSet } from './shelf/shelfModel';
import { useBookDrag } from './shelf/useBookDrag';
import { errorText } from '../lib/errorText';
import { forgetUnreadable, unreadableReason } from './unreadableBooks';

const UNREADABLE = '打不开：';
import { useMounted } from '../lib/useMounted';
import './LibraryScreen.css';

export interface LibraryScreenProps {
  onOpen: (book: BookRecord, companions: BookRecord[]) => void;
  onOpenSettings: () => void;
  /** Files handed over from the native import path; imported whenever the list becomes non-empty. */
  incoming: File[];
  /** Tells the app root that the incoming list was taken. */
  onImported: () => void;
}

/** The performance mark set when the screen has mounted (the benchmark reads it). */
export const LIBRARY_MOUNT_MARK = 'library-mount';
/** The performance mark set once the first frame showing books is painted (the benchmark reads it). */
export const SHELF_PAINT_MARK = 'shelf-painted';
/** The performance mark set once the frame holding every book is painted (the benchmark reads it). */
export const SHELF_WHOLE_MARK = 'shelf-whole';

/** Enough books to fill a tall window; the rest follow one frame later. */
const FIRST_PAINT_ITEMS = 60;
const ACCEPT = '.epub,.cbz,.zip,.pdf,application/epub+zip,application/pdf';
const PICK_HINT = '把同一部作品的几个版本（原文、各种译本）收成一个集合，以后点一下就一起打开。也可以直接把一本书拖到另一本上';

/** The platform's question: a boolean in a browser, a promise in the app; both are awaited. */
async function askConfirm(question: string): Promise<boolean> {
  const answer: boolean | Promise<boolean> = window.confirm(question);
  return Boolean(await answer);
}

export function LibraryScreen({ onOpen, onOpenSettings, incoming, onImported }: LibraryScreenProps) {
  const [books, setBooks] = useState<BookRecord[] | null>(null);
  const [sets, setSets] = useState<SetRecord[]>([]);
  const [importRuns, setImportRuns] = useState(0);
  const [banner, setBanner] = useState<string | null>(null);
  /** What the running import is doing (a long PDF conversion reports its pages). */
  const status = useStatusText();
  const [filesOver, setFilesOver] = useState(false);
  const [picks, setPicks] = useState<string[] | null>(null);
  const [dialogSetId, setDialogSetId] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    performance.mark(LIBRARY_MOUNT_MARK);
  }, []);
  const mounted = useMounted();
  const readSeq = useRef(0);

  /** True once `books` holds every book (the first read holds only what the first rows show). */
  const [whole, setWhole] = useState(false);
  /** Called once the frame showing the first rows has been painted. */
  const firstRowsPainted = useRef<() => void>(undefined);

  const reloadShelf = useCallback(async (firstRows = false) => {
    const seq = ++readSeq.current;
    // A slower, older read must not overwrite a newer one.
    const current = () => mounted.current && seq === readSeq.current;
    try {
      if (firstRows) {
        // The sets and the newest books: the first rows, with their covers.
        const s = await listSets();
        const start = await listNewestBooks(FIRST_PAINT_ITEMS, s.flatMap((set) => set.books));
        if (!current()) return;
        const painted = new Promise<void>((resolve) => (firstRowsPainted.current = resolve));
        setBooks(start.books);
        setSets(s);
        if (start.all) {
          setWhole(true);
          return;
        }
        // Every book, read while those rows are painted and shown right after that paint, in one
        // render that yields to input.
        const [[b, s2]] = await Promise.all([Promise.all([listBooks(), listSets()]), painted]);
        if (!current()) return;
        startTransition(() => {
          setBooks((shown) => keepCovers(shown, b));
          setSets(s2);
          setWhole(true);
        });
        return;
      }
      const [b, s] = await Promise.all([listBooks(), listSets()]);
      if (!current()) return;
      setBooks((shown) => keepCovers(shown, b));
      setSets(s);
      setWhole(true);
    } catch (err) {
      if (mounted.current) setBanner(`书架读取失败：${errorText(err)}`);
    }
  }, []);

  useEffect(() => {
    void reloadShelf(true);
  }, [reloadShelf]);

  const shelf = useMemo(() => arrangeShelf(books ?? [], sets), [books, sets]);

  // A long shelf shows its first rows at once and the rest once every book is read.
  const rowsShown = whole ? Infinity : FIRST_PAINT_ITEMS;
  const shownSets = shelf.sets.slice(0, rowsShown);
  const shownLoose = shelf.loose.slice(0, Math.max(0, rowsShown - shownSets.length));
  // Marked in the page, right after the frame that shows the first books has been painted.
  const shelfMarked = useRef(false);
  useLayoutEffect(() => {
    if (shelfMarked.current || shownSets.length + shownLoose.length === 0) return;
    shelfMarked.current = true;
    requestAnimationFrame(() =>
      setTimeout(() => {
        performance.mark(SHELF_PAINT_MARK);
        firstRowsPainted.current?.();
      }, 0),
    );
  });
  const wholeMarked = useRef(false);
  useLayoutEffect(() => {
    if (wholeMarked.current || !whole) return;
    wholeMarked.current = true;
    requestAnimationFrame(() => setTimeout(() => performance.mark(SHELF_WHOLE_MARK), 0));
  });

  const importFiles = useCallback(
    async (files: File[]) => {
      if (files.length === 0) return;
      setImportRuns((n) => n + 1);
      setBanner(null);
      for (const file of files) {
        try {
          status.set(`正在导入《${file.name}》…`);
          await importBook(file, (done, total, stage) => {
            if (!mounted.current) return;
            const step = stage === 'text' ? '读取文字' : '生成页面图片';
            status.set(`正在导入《${file.name}》：${step} ${done} / ${total} 页`);
          });
        } catch (err) {
          if (!mounted.current) continue;
          // A failed store says why first (磁盘空间不足 …); nothing of the book was kept.
          if (err instanceof StoreError) setBanner(`${err.message}，《${file.name}》没有导入`);
          else setBanner(`《${file.name}》导入失败：${errorText(err)}`);
        }
      }
      await reloadShelf();
      if (!mounted.current) return;
      setImportRuns((n) => n - 1);
      status.set(null);
    },
    [reloadShelf, status],
  );

  // Files from the native menu: take them first (the app root empties its list), then import.
  const taken = useRef<File[] | null>(null);
  useEffect(() => {
    if (incoming.length === 0 || taken.current === incoming) return;
    taken.current = incoming;
    const files = incoming;
    onImported();
    void importFiles(files);
  }, [incoming, onImported, importFiles]);

  const deleteFromShelf = useCallback(
    async (book: BookRecord) => {
      const ok = await askConfirm(`从书架删除《${book.title}》？已保存的翻译也会一并删除。`);
      if (!ok) return;
      try {
        await deleteBook(book.id);
        forgetUnreadable(book.id);
      } catch (err) {
        if (mounted.current) setBanner(`《${book.title}》删除失败：${errorText(err)}`);
      }
      await reloadShelf();
    },
    [reloadShelf],
  );

  const openWithCompanions = async (book: BookRecord) => {
    let library = books ?? [];
    try {
      // Its companions may be among the books the first read left out.
      if (!whole && !companionsAmong(book, library)) library = await listBooks();
    } catch (err) {
      if (mounted.current) setBanner(`书架读取失败：${errorText(err)}`);
      return;
    }
    if (mounted.current) onOpen(book, companionsOf(book, library));
  };

  const openSet = (s: ShelfSet) => onOpen(s.members[0], s.members.slice(1, 4));

  /** Stores a new or changed set, re-reads the shelf and, when asked, opens the set's dialog. */
  const storeSet = async (input: Parameters<typeof saveSet>[0], openDialog: boolean) => {
    let saved: SetRecord | null = null;
    try {
      saved = await saveSet(input);
    } catch (err) {
      if (mounted.current) setBanner(`集合保存失败：${errorText(err)}`);
    }
    await reloadShelf();
    if (saved && openDialog && mounted.current) setDialogSetId(saved.id);
  };

  const pickedBooks = useMemo(() => {
    if (!picks) return [];
    const byId = new Map((books ?? []).map((b) => [b.id, b]));
    return picks.map((id) => byId.get(id)).filter((b): b is BookRecord => b !== undefined);
  }, [picks, books]);

  const makeSetFromPicks = async () => {
    if (pickedBooks.length < 2) return;
    const main = mainOfPicks(pickedBooks);
    const rest = pickedBooks.filter((b) => b.id !== main.id);
    setPicks(null);
    await storeSet({ name: main.title, books: [main.id, ...rest.map((b) => b.id)] }, true);
  };

  const togglePick = (book: BookRecord) => {
    setPicks((cur) => {
      if (!cur) return cur;
      if (cur.includes(book.id)) return cur.filter((id) => id !== book.id);
      return cur.length < 4 ? [...cur, book.id] : cur;
    });
  };

  const dropOn = (book: BookRecord, target: string) => {
    if (target.startsWith('set:')) {
      const s = shelf.sets.find((x) => x.set.id === target.slice(4));
      if (!s) return;
      void storeSet({ id: s.set.id, books: [...s.members.map((m) => m.id), book.id] }, false);
      return;
    }
    const other = shelf.loose.find((b) => b.id === target.slice(5));
    if (!other) return;
    const main = mainOfDrop(book, other);
    const second = main.id === book.id ? other : book;
    void storeSet({ name: main.title, books: [main.id, second.id] }, true);
  };

  const picking = picks !== null;
  const { drag, startBookDrag, clicksSuppressed } = useBookDrag({
    enabled: !picking,
    canDrop: (book, target) => canDropOn(shelf, book, target),
    onDrop: dropOn,
  });

  // Files dragged over the screen (not books dragged within the shelf).
  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    if (Array.from(e.dataTransfer.types).includes('Files')) setFilesOver(true);
  };
  const onDragLeave = (e: DragEvent) => {
    const to = e.relatedTarget as Node | null;
    if (!to || !e.currentTarget.contains(to)) setFilesOver(false);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setFilesOver(false);
    const files = Array.from(e.dataTransfer.files);
    // In the app the window takes dropped book files itself and they arrive as `incoming`; the
    // web view hands the page no files, so a drop that gets here has nothing to import.
    if (files.length > 0) void importFiles(files);
  };

  const onBookClick = (e: MouseEvent, book: BookRecord, pickable: boolean) => {
    if (clicksSuppressed()) return;
    if ((e.target as Element).closest('button')) return;
    if (picking) {
      if (pickable) togglePick(book);
    } else {
      void openWithCompanions(book);
    }
  };

  const importing = importRuns > 0;
  const dialogSet = dialogSetId ? shelf.sets.find((s) => s.set.id === dialogSetId) : undefined;

  return (
    <div
      className={filesOver ? 'library dragging' : 'library'}
      aria-busy={!whole}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <header className="toolbar">
        <h1>{productTitle}</h1>
        <div className="spacer" />
        {picking ? (
          <>
            <span className="dim small">{picks.length > 0 ? `挑了 ${picks.length} 本` : '点两到四本同一部作品的书'}</span>
            <button type="button" onClick={() => setPicks(null)}>
              取消
            </button>
            <button type="button" className="primary" disabled={picks.length < 2} onClick={() => void makeSetFromPicks()}>
              合成集合
            </button>
          </>
        ) : (
          <>
            <SkinButton />
            <button type="button" title={PICK_HINT} disabled={shelf.loose.length < 2} onClick={() => setPicks([])}>
              建集合
            </button>
            <button type="button" onClick={onOpenSettings}>
              设置
            </button>
            <button type="button" className="primary" disabled={importing} onClick={() => fileInput.current?.click()}>
              {importing ? '导入中…' : '导入书籍'}
            </button>
          </>
        )}
        <input
          ref={fileInput}
          type="file"
          accept={ACCEPT}
          multiple
          hidden
          onChange={(e) => {
            const files = Array.from(e.currentTarget.files ?? []);
            e.currentTarget.value = ''; // the same file can be chosen again
            void importFiles(files);
          }}
        />
      </header>

      {banner && <div className="banner error">{banner}</div>}
      {importRuns > 0 && <ImportStatusLine status={status} />}

      {books !== null && books.length === 0 ? (
        <div className="empty">
          <p>书架还是空的</p>
          <p className="dim">点击“导入书籍”，或把漫画、小说的 EPUB / CBZ 文件拖到这里</p>
        </div>
      ) : (
        <div className={'shelf' + (picking ? ' picking' : '') + (drag ? ' dragging-book' : '')}>
          {shownSets.map((s) => (
            <SetItem
              key={s.set.id}
              shelfSet={s}
              picking={picking}
              dragging={drag !== null}
              dropTarget={drag?.over === `set:${s.set.id}`}
              onOpen={() => {
                if (!picking && !clicksSuppressed()) openSet(s);
              }}
              onEdit={() => setDialogSetId(s.set.id)}
            />
          ))}
          {shownLoose.map((book) => {
            const pickIndex = picks ? picks.indexOf(book.id) : -1;
            const pickable = picking && isPickable(book, pickedBooks);
            const classes = ['book'];
            if (pickIndex >= 0) classes.push('picked');
            if (picking && !pickable) classes.push('unpickable');
            if (drag?.book.id === book.id) classes.push('lifted');
            if (drag?.over === `book:${book.id}`) classes.push('drop-target');
            const unreadable = unreadableReason(book.id);
            if (unreadable !== undefined) classes.push('unreadable');
            return (
              <div
                key={book.id}
                className={classes.join(' ')}
                data-drop={`book:${book.id}`}
                onPointerDown={(e) => startBookDrag(e, book)}
                onClick={(e) => onBookClick(e, book, pickable)}
              >
                {/* The cover is its own box: a wrapper per book costs a large shelf its layout time. */}
                <CoverArt cover={book.cover} title={book.title} kind={kindLabel(book)} boxed />
                {pickIndex >= 0 && <span className="pick-mark">{pickIndex + 1}</span>}
                {!picking && (
                  <button type="button" className="delete" title="删除" onClick={() => void deleteFromShelf(book)}>
                    ×
                  </button>
                )}
                <div className="book-title" title={book.title}>
                  {book.title}
                </div>
                <ProgressBar value={readingProgress(book)} />
                {unreadable === undefined ? (
                  <div className="book-meta dim small">{progressLabel(book)}</div>
                ) : (
                  <div className="book-meta small unreadable-note" title={unreadable}>
                    {UNREADABLE + unreadable}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}

      {drag && (
        <div className="drag-ghost" style={{ left: drag.x - 66, top: drag.y - 94 }}>
          <CoverArt cover={drag.book.cover} title={drag.book.title} kind={kindLabel(drag.book)} />
        </div>
      )}

      {dialogSet && (
        <SetDialog
          key={dialogSet.set.id}
          set={dialogSet.set}
          members={dialogSet.members}
          onChanged={() => void reloadShelf()}
          onOpenOne={(book) => onOpen(book, [])}
          onClose={() => setDialogSetId(null)}
        />
      )}
    </div>
  );
}

/** One element, its filled part painted from --fill (one node fewer per book on a large shelf). */
function ProgressBar({ value }: { value: number }) {
  return <div className="progress" style={{ '--fill': `${Math.round(value * 100)}%` } as CSSProperties} />;
}

interface SetItemProps {
  shelfSet: ShelfSet;
  picking: boolean;
  dragging: boolean;
  dropTarget: boolean;
  onOpen: () => void;
  onEdit: () => void;
}

function SetItem({ shelfSet, picking, dragging, dropTarget, onOpen, onEdit }: SetItemProps) {
  const { set, members } = shelfSet;
  const main = members[0];
  const behind = members.slice(1, 4);
  const classes = ['book', 'set'];
  if (picking) classes.push('unpickable');
  if (dropTarget) classes.push('drop-target');
  const hover = picking || dragging ? undefined : `一起打开：${members.map((m) => `《${m.title}》`).join('、')}`;
  return (
    <div
      className={classes.join(' ')}
      data-drop={`set:${set.id}`}
      title={hover}
      onClick={(e) => {
        if ((e.target as Element).closest('button')) return;
        onOpen();
      }}
    >
      <div className="cover-box stack" data-count={members.length}>
        {behind
          .map((m, i) => (
            <div key={m.id} className="stack-layer" style={{ left: 9 * (i + 1), height: 188 - 6 * (i + 1) }}>
              <CoverArt cover={m.cover} title={m.title} />
            </div>
          ))
          .reverse()}
        <div className="stack-front">
          <CoverArt cover={main.cover} title={main.title} kind={kindLabel(main)} />
        </div>
        {!picking && (
          <button type="button" className="set-edit" title="改名、增减这个集合里的书" onClick={onEdit}>
            ⋯
          </button>
        )}
      </div>
      <div className="book-title">{set.name}</div>
      <ProgressBar value={readingProgress(main)} />
      <div className="book-meta dim small">
        {`${members.length} 本${kindLabel(main)} · ${progressLabel(main)}`}
      </div>
    </div>
  );
}

export default LibraryScreen;
