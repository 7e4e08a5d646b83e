// The assistant's material beside a comic: the pages on screen in every pane as labelled images,
// with the text already recognised on translated pages.
import type { TranslationRecord } from '../../library/records';
import { prepareImage } from '../gateway';
import type { AssistantMaterial } from './material';

export interface ComicCompanionView {
  title: string;
  /** The Blob of the companion's shown page, when its book is parsed and has that page. */
  image: Promise<Blob> | undefined;
  /** Its shown 0-based page, when in range. */
  page: number | undefined;
}

/** What the manga reader shows at the moment of the question. */
export interface ComicView {
  title: string;
  parsed: boolean;
  rtl: boolean;
  /** The visible main pages, ascending. */
  pages: number[];
  pageBlob: (page: number) => Promise<Blob>;
  translations: ReadonlyMap<number, TranslationRecord>;
  companions: ComicCompanionView[];
}

const quoted = (title: string) => `"${title}"`;

function recognisedText(page: number, title: string, record: TranslationRecord): string {
  const lines = record.bubbles.map(
    (e) => `- ${e.speaker ? `${e.speaker}: ` : ''}${e.original} (${e.translation})`,
  );
  return (
    `Text the app already recognised on page ${page + 1} of ${quoted(title)} ` +
    `(reading order; its machine translation in parentheses):\n${lines.join('\n')}`
  );
}

/** The pages on screen in every pane as labelled images, with the text recognised on translated pages. */
export async function comicMaterial(view: ComicView): Promise<AssistantMaterial> {
  const labels: string[] = [];
  const blobs: Promise<Blob>[] = [];
  const withCompanions = view.companions.length > 0;
  if (view.parsed) {
    for (const p of view.pages) {
      labels.push(`${quoted(view.title)}${withCompanions ? ' (main book)' : ''}, page ${p + 1}`);
      blobs.push(view.pageBlob(p));
    }
  }
  for (const c of view.companions) {
    if (c.image && c.page !== undefined) {
      labels.push(`${quoted(c.title)}, page ${c.page + 1}`);
      blobs.push(c.image);
    }
  }
  const recognised = view.pages
    .filter((p) => (view.translations.get(p)?.bubbles.length ?? 0) > 0)
    .map((p) => recognisedText(p, view.title, view.translations.get(p)!));
  const images = await Promise.all(blobs.map(async (blob) => prepareImage(await blob)));
  let text =
    `Comic pages now on the reader's screen, attached as images in this order (panels read ` +
    `${view.rtl ? 'right to left' : 'left to right'}):\n` +
    labels.map((label, i) => `${i + 1}. ${label}`).join('\n');
  if (recognised.length) text += '\n\n' + recognised.join('\n\n');
  return { text, images };
}

