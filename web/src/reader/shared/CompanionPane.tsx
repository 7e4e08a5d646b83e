// The pane of one companion comic: its stage, its pager and its link and close buttons.
import { useImperativeHandle, type Ref } from 'react';
import type { BookRecord } from '../../library/records';
import { usePageImages } from '../../library/parse/usePageImages';
import { useParsedBook } from '../../library/parse/useParsedBook';
import { TranslatedPage } from '../manga/TranslatedPage';
import { ComicStage } from './ComicStage';
import type { PanSync } from './PanSync';
import { Pager } from './Pager';
import { PaneButtons } from './PaneButtons';

export interface CompanionHandle {
  /** The Blob of the shown page, when the book is parsed and the page exists. */
  image: Promise<Blob> | undefined;
  /** The shown page when it exists. */
  page: number | undefined;
}

export interface CompanionPaneProps {
  book: BookRecord;
  page: number;
  rtl: boolean;
  pan: PanSync | null;
  focused: boolean;
  linked: boolean;
  name: string;
  className?: string;
  onFocus: () => void;
  onTurn: (direction: 1 | -1) => void;
  onCenter?: () => void;
  onSeek: (page: number) => void;
  onToggleLink: () => void;
  onClose: () => void;
  ref?: Ref<CompanionHandle>;
}

const EMPTY_SET: ReadonlySet<number> = new Set();
const nothing = () => {};

export function CompanionPane(props: CompanionPaneProps) {
  const { book, page, rtl, pan, focused, linked, name, ref } = props;
  const { parsed, error } = useParsedBook(book);
  const count = book.pageCount;
  const total = parsed ? parsed.pages.length : count;
  const exists = page >= 0 && page < total;
  const wanted = [page, page + 1, page - 1].filter((p) => p >= 0 && p < total);
  const { urls, pageBlob } = usePageImages(parsed, wanted);

  useImperativeHandle(
    ref,
    () => ({ image: parsed && exists ? pageBlob(page) : undefined, page: exists ? page : undefined }),
    [parsed, exists, page, pageBlob],
  );

  return (
    <section className={`pane${focused ? ' focused' : ''}`} onPointerDown={props.onFocus}>
      <ComicStage name={name} rtl={rtl} pan={pan} onTurn={props.onTurn} onCenter={props.onCenter} className={props.className}>
        {(box) =>
          error ? (
            <p className="banner error stage-note">{error}</p>
          ) : exists ? (
            <TranslatedPage
              url={urls.get(page)}
              maxWidth={box.width}
              maxHeight={box.height}
              translation={undefined}
              showTranslation={false}
              flipped={EMPTY_SET}
              activeIndex={null}
              vertical={false}
              loading={false}
              onToggle={nothing}
              onHover={nothing}
            />
          ) : (
            <p className="dim stage-note">这本书没有对应的页</p>
          )
        }
      </ComicStage>
      <Pager
        rtl={rtl}
        count={count}
        page={Math.min(Math.max(page, 0), Math.max(count - 1, 0))}
        label={exists ? String(page + 1) : '–'}
        title={book.title}
        onSeek={props.onSeek}
      >
        <PaneButtons linked={linked} unit="翻页" onToggleLink={props.onToggleLink} onClose={props.onClose} />
      </Pager>
    </section>
  );
}
