// The blocks of a text book as elements, one per block, built from the run model only: text runs are
// text nodes and the only markup inserted is the parse module's allow-listed MathML.
//
// Plain text blocks (no image, outside asides) are rendered as empty stand-ins (data-far); the pane
// gives a stand-in its content only while it lies in the laid-out range (fillBlock) and takes it
// away again (emptyBlock), so a long book holds elements for a few thousand blocks, not all of them.
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import type { BookArchive } from '../../library/parse/archive';
import type { Block, Run } from '../../library/parse/types';
import { zipEntryBlob } from '../../library/import/zipEntryBlob';

/** The first block of each aside group, per block (-1 for blocks outside asides). */
export function asideGroups(blocks: readonly Block[]): Int32Array {
  const groups = new Int32Array(blocks.length).fill(-1);
  for (let i = 0; i < blocks.length; i++) {
    if (!blocks[i].aside) continue;
    groups[i] = i > 0 && groups[i - 1] >= 0 ? groups[i - 1] : i;
  }
  return groups;
}

const IMAGE_MARGIN = '1500px 3000px';

export interface TextImageProps {
  zip: BookArchive;
  path: string;
  inline?: boolean;
  size?: [number, number];
}

/** An image of the book, read from the archive only once it comes near the visible area. */
export function TextImage({ zip, path, inline, size }: TextImageProps) {
  const ref = useRef<HTMLElement>(null);
  const [url, setUrl] = useState<string | null>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let live = true;
    let made: string | null = null;
    const root = el.closest('.page-view.paged-view') ?? el.closest('.text-scroll');
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        observer.disconnect();
        zipEntryBlob(zip, path).then(
          (blob) => {
            if (!live) return;
            made = URL.createObjectURL(blob);
            setUrl(made);
          },
          () => undefined, // an unreadable image stays empty; its reserved space remains
        );
      },
      { root, rootMargin: IMAGE_MARGIN },
    );
    observer.observe(el);
    return () => {
      live = false;
      observer.disconnect();
      if (made) URL.revokeObjectURL(made);
      setUrl(null);
    };
  }, [zip, path]);

  const img = url ? <img src={url} alt="" draggable={false} /> : null;
  if (inline) {
    return (
      <span className="text-inline-image" ref={ref as React.RefObject<HTMLSpanElement>}>
        {img}
      </span>
    );
  }
  if (size) {
    const [w, h] = size;
    return (
      <div className="text-image sized" ref={ref as React.RefObject<HTMLDivElement>}>
        <div
          className="text-figure"
          style={{ width: `min(100%, ${w}px, calc(var(--image-cap) * ${w / h}))`, aspectRatio: `${w} / ${h}` }}
        >
          {img}
        </div>
      </div>
    );
  }
  return (
    <div className="text-image" ref={ref as React.RefObject<HTMLDivElement>}>
      {img}
    </div>
  );
}

/** Whether a block is rendered as a stand-in whose content the pane creates (fillBlock). */
export function standsIn(block: Block): boolean {
  return block.kind !== 'image' && !block.aside && !block.runs?.some((run) => typeof run !== 'string' && 'image' in run);
}

function appendRuns(parent: HTMLElement, runs: readonly Run[] | undefined) {
  for (const run of runs ?? []) {
    if (typeof run === 'string') {
      parent.append(run);
    } else if ('math' in run) {
      const span = document.createElement('span');
      span.className = 'text-math';
      span.innerHTML = run.math;
      parent.append(span);
    } else if ('script' in run) {
      const el = document.createElement(run.script === 'sup' ? 'sup' : 'sub');
      el.textContent = run.base;
      parent.append(el);
    } else if ('rt' in run) {
      const ruby = document.createElement('ruby');
      const rt = document.createElement('rt');
      rt.textContent = run.rt;
      ruby.append(run.base, rt);
      parent.append(ruby);
    }
  }
}

/** Gives a stand-in block's element its content: the same elements the reader shows for it. */
export function fillBlock(el: HTMLElement, block: Block) {
  const inner = document.createElement(block.kind === 'heading' ? 'h2' : 'p');
  appendRuns(inner, block.runs);
  el.replaceChildren(inner);
}

/** Takes a stand-in block's content away again. */
export function emptyBlock(el: HTMLElement) {
  if (el.firstChild) el.replaceChildren();
}

/**
 * The slot the stand-ins that take no room are given. The text's element shows its children
 * through a shadow root whose one slot takes every child without a slot of its own
 * (showAssigned), so these are outside the rendered tree: a new text size or mode restyles only
 * the blocks laid out, not the thousands of stand-ins.
 */
export const OUT_SLOT = 'out';

/** Gives the text's element the shadow root that shows every child but the stand-ins taking no room. */
export function showAssigned(content: HTMLElement) {
  if (content.shadowRoot) return;
  content.attachShadow({ mode: 'open' }).append(document.createElement('slot'));
}

/**
 * Builds the boxes of the text's blocks afresh (a new slot), for a re-layout that lays every block
 * out again anyway: the app's web view then builds the blocks laid out anew, which is faster there
 * than changing their boxes one by one and taking away those of the blocks that no longer are.
 */
export function renewBoxes(content: HTMLElement) {
  content.shadowRoot?.replaceChildren(document.createElement('slot'));
}

/**
 * Puts a block's element out of the rendered tree exactly when it is a stand-in taking no room,
 * unless it is `kept` there (it is then still without a box, by its display).
 */
export function placeInSlot(el: HTMLElement, kept = false) {
  const out = el.dataset.far !== undefined && el.dataset.run === undefined && !kept;
  if (out === (el.getAttribute('slot') === OUT_SLOT)) return;
  if (out) el.setAttribute('slot', OUT_SLOT);
  else el.removeAttribute('slot');
}

export function renderRuns(runs: readonly Run[] | undefined, zip: BookArchive): ReactNode[] {
  if (!runs) return [];
  return runs.map((run, i) => {
    if (typeof run === 'string') return run;
    if ('image' in run) return <TextImage key={i} zip={zip} path={run.image} inline />;
    if ('math' in run) return <span key={i} className="text-math" dangerouslySetInnerHTML={{ __html: run.math }} />;
    if ('script' in run) return run.script === 'sup' ? <sup key={i}>{run.base}</sup> : <sub key={i}>{run.base}</sub>;
    return (
      <ruby key={i}>
        {run.base}
        <rt>{run.rt}</rt>
      </ruby>
    );
  });
}

interface BlockItemProps {
  block: Block;
  zip: BookArchive;
  size?: [number, number];
  picked: boolean;
  unmatched: boolean;
  /** For asides: whether the group is open; for the first block of a group also its toggle. */
  aside: null | { open: boolean; first: boolean; label: string; group: number };
  onToggle: (group: number) => void;
}

const BlockItem = memo(function BlockItem({ block, zip, size, picked, unmatched, aside, onToggle }: BlockItemProps) {
  const classes = [aside ? 'aside' : '', picked ? 'picked' : '', unmatched ? 'unmatched' : ''].filter(Boolean).join(' ');
  // Its children belong to the pane (fillBlock): React never renders any into it.
  if (standsIn(block)) {
    return <div className={classes || undefined} data-far="" slot={OUT_SLOT} />;
  }
  const content =
    aside && !aside.open ? null : block.kind === 'image' ? (
      block.path ? <TextImage zip={zip} path={block.path} size={size} /> : null
    ) : block.kind === 'heading' ? (
      <h2>{renderRuns(block.runs, zip)}</h2>
    ) : (
      <p>{renderRuns(block.runs, zip)}</p>
    );
  return (
    <div className={classes || undefined}>
      {aside?.first && (
        <button
          type="button"
          className="aside-toggle"
          aria-expanded={aside.open}
          onClick={(e) => {
            e.stopPropagation();
            onToggle(aside.group);
          }}
        >
          {aside.label} {aside.open ? '▾' : '▸'}
        </button>
      )}
      {content}
    </div>
  );
});

export interface TextBlocksProps {
  blocks: readonly Block[];
  zip: BookArchive;
  sizes?: Map<string, [number, number]>;
  groups: Int32Array;
  open: ReadonlySet<number>;
  highlight?: number | null;
  unmatched?: ReadonlySet<number> | null;
  onToggle: (group: number) => void;
}

/** The children of `text-content`: exactly one element per block, in block order. */
export const TextBlocks = memo(function TextBlocks({ blocks, zip, sizes, groups, open, highlight, unmatched, onToggle }: TextBlocksProps) {
  return (
    <>
      {blocks.map((block, i) => {
        const group = groups[i];
        const aside =
          group < 0
            ? null
            : {
                open: open.has(group),
                first: group === i,
                label: blocks[group].aside === 'note' ? '注' : '版权说明',
                group,
              };
        return (
          <BlockItem
            // A new parse may turn a stand-in into a rendered block or back: a new element then.
            key={standsIn(block) ? `s${i}` : i}
            block={block}
            zip={zip}
            size={block.path ? sizes?.get(block.path) : undefined}
            picked={highlight === i}
            unmatched={unmatched?.has(i) ?? false}
            aside={aside}
            onToggle={onToggle}
          />
        );
      })}
    </>
  );
});
