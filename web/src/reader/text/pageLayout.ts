// Geometry of the paged reading modes: one multi-column box whose columns run on to the right, shown
// a page at a time by translating it. The DOM-reading helpers measure only the blocks they are given.
import type { TextPosition } from '../../library/records';

export const COLUMN_GAP = 68;
const MAX_COLUMN = 640;
const MIN_COLUMN = 80;
const PAGE_TOP = 20;
const PAGE_BOTTOM = 14;
const MIN_PAGE_HEIGHT = 80;

export interface PageGeometry {
  columns: 1 | 2;
  column: number;
  gap: number;
  /** Horizontal distance from one page to the next, px. */
  step: number;
  /** Index of the page shown. */
  page: number;
}

export const noGeometry = (): PageGeometry => ({ columns: 1, column: 0, gap: 0, step: 0, page: 0 });

export interface PageSize {
  columns: 1 | 2;
  column: number;
  pageWidth: number;
  pageHeight: number;
  step: number;
}

/** Column and page sizes for a scroller of inner size width x height. */
export function pageSize(width: number, height: number, columns: 1 | 2): PageSize {
  const column = Math.max(
    MIN_COLUMN,
    Math.floor(Math.min((width - COLUMN_GAP - COLUMN_GAP * (columns - 1)) / columns, MAX_COLUMN)),
  );
  const pageWidth = column * columns + COLUMN_GAP * (columns - 1);
  const pageHeight = Math.max(height - PAGE_TOP - PAGE_BOTTOM, MIN_PAGE_HEIGHT);
  return { columns, column, pageWidth, pageHeight, step: pageWidth + COLUMN_GAP };
}

export interface Fragment {
  page: number;
  height: number;
}

/** The pieces of a block element, one per column it occupies, with the page of each. */
export function blockFragments(el: Element, content: Element, geometry: PageGeometry): Fragment[] {
  const origin = content.getBoundingClientRect().left;
  const pitch = geometry.column + geometry.gap;
  const out: Fragment[] = [];
  for (const rect of el.getClientRects()) {
    const column = pitch > 0 ? Math.round((rect.left - origin) / pitch) : 0;
    out.push({ page: Math.floor(column / geometry.columns), height: rect.height });
  }
  return out;
}

/** The page on which a place lies. */
export function pageOfFragments(fragments: Fragment[], frac: number): number {
  if (fragments.length === 0) return 0;
  const total = fragments.reduce((sum, f) => sum + f.height, 0);
  const target = frac * total + 0.5;
  let sum = 0;
  for (const f of fragments) {
    sum += f.height;
    if (sum > target) return f.page;
  }
  return fragments[fragments.length - 1].page;
}

/**
 * The place at the start of a page: the first block whose last piece lies on that page or later,
 * among the blocks `first`..`count - 1` (the ones laid out when only a window of them is).
 */
export function positionAtPage(count: number, fragmentsOf: (index: number) => Fragment[], page: number, first = 0): TextPosition {
  if (count <= first) return { block: Math.max(first, 0), frac: 0 };
  const lastPage = (index: number) => {
    const f = fragmentsOf(index);
    return f.length ? f[f.length - 1].page : 0;
  };
  let low = first;
  let high = count - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (lastPage(mid) >= page) high = mid;
    else low = mid + 1;
  }
  const fragments = fragmentsOf(low);
  const all = fragments.reduce((sum, f) => sum + f.height, 0);
  const before = fragments.reduce((sum, f) => (f.page < page ? sum + f.height : sum), 0);
  const frac = all === 0 || before === 0 ? 0 : Math.min((before + 1) / all, 1);
  return { block: low, frac };
}
