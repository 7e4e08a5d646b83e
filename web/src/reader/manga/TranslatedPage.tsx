// One comic page at the size its stage allows. With a translation, each entry is painted into its
// balloon: a patch hides the source text (or a solid box covers it) and the translation is set in
// the entry's area at the largest size that fits; a click shows the entry's source text again.
import { useEffect, useState, type CSSProperties } from 'react';
import { fallbackLayout, laidImageSize, layoutTranslations, settledLayouts, type BubbleLayout } from '../../ai/overlay/layoutTranslations';
import { patchGrowth, type Patch } from '../../ai/overlay/analysis';
import { patchUrl } from '../../ai/overlay/patchPng';
import type { TranslationEntry, TranslationRecord } from '../../library/records';
import { useMounted } from '../../lib/useMounted';
import { FittedText, warmFontSizes, type AheadBubble } from './FittedText';
import { MIN_FONT } from './fitting';
import { entryKind } from './TranslationPanel';
import './translatedPage.css';

export interface TranslatedPageProps {
  url: string | undefined;
  maxWidth: number;
  maxHeight: number;
  translation: TranslationRecord | undefined;
  showTranslation: boolean;
  flipped: ReadonlySet<number>;
  activeIndex: number | null;
  vertical: boolean;
  loading: boolean;
  onToggle: (index: number) => void;
  onHover: (index: number | null) => void;
}

/** The aspect ratio a page keeps until its image has loaded. */
export const DEFAULT_ASPECT = 0.7;

/** Width and height of a page box of the given aspect (width / height) inside the limits. */
export function pageSize(maxWidth: number, maxHeight: number, aspect: number): { width: number; height: number } {
  const width = Math.max(0, Math.min(maxWidth, maxHeight * aspect));
  return { width, height: width / aspect };
}

/** Kana, CJK ideographs, Hangul syllables and CJK compatibility ideographs. */
export const cjkPattern = /[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af\uf900-\ufaff]/;

const MEDIAN_WITHOUT_ENTRIES = 12;
const kindFactor = (kind: TranslationEntry['kind']) => (kind === 'dialogue' || kind === 'thought' ? 1.35 : 2.2);

/**
 * The font-size cap of each entry on a page of the given size: the size at which its source text
 * would fill its ink bounds, held to a multiple of the page's median by kind, and at least 4 px.
 */
export function fontCaps(entries: readonly TranslationEntry[], layouts: readonly BubbleLayout[], width: number, height: number): number[] {
  const raw = entries.map((entry, i) => {
    const ink = layouts[i]?.ink;
    if (!ink) return 0;
    return Math.sqrt((ink[2] * width * (ink[3] * height)) / Math.max(entry.original.length, 1));
  });
  const known = raw.filter((_, i) => layouts[i]).sort((a, b) => a - b);
  const median = known.length ? known[Math.floor(known.length / 2)] : MEDIAN_WITHOUT_ENTRIES;
  return entries.map((entry, i) => Math.max(MIN_FONT, Math.min(raw[i], median * kindFactor(entry.kind))));
}

/** One bubble class for each of the fonts the kinds are set in (the narration's, the bold kinds', the rest's). */
const fontClassOf = (kind: TranslationEntry['kind']) =>
  kind === 'narration' ? 'bubble narration' : kind === 'sfx' || kind === 'sign' ? 'bubble sfx' : 'bubble dialogue';

/** Whether entry `translation` is set vertically in a box whose layout says `tall`. */
const isUpright = (verticalSetting: boolean, tall: boolean, translation: string) => verticalSetting && tall && cjkPattern.test(translation);

/**
 * The bubble classes whose fonts the entries may be set in: before the layouts say which boxes
 * are tall, an entry that may stand upright may be set in either direction.
 */
const warmClasses = (entries: readonly TranslationEntry[], verticalSetting: boolean) =>
  entries.flatMap((e) => {
    const className = fontClassOf(entryKind(e.kind));
    return verticalSetting && cjkPattern.test(e.translation) ? [className, `${className} vertical`] : [className];
  });

/** The translated bubbles of a page shown at `width` x `height`, as the page view sets them (to fit them ahead). */
export function pageBubbles(
  entries: readonly TranslationEntry[],
  layouts: readonly BubbleLayout[],
  width: number,
  height: number,
  verticalSetting: boolean,
): AheadBubble[] {
  const caps = fontCaps(entries, layouts, width, height);
  return entries.flatMap((entry, i) => {
    const layout = layouts[i];
    if (!layout) return [];
    const upright = isUpright(verticalSetting, layout.vertical, entry.translation);
    return [{ className: `bubble ${entryKind(entry.kind)}${upright ? ' vertical' : ''}`, area: layout.area, text: entry.translation, max: caps[i], vertical: upright }];
  });
}

const percent = (fractions: readonly number[]): CSSProperties => ({
  left: `${fractions[0] * 100}%`,
  top: `${fractions[1] * 100}%`,
  width: `${fractions[2] * 100}%`,
  height: `${fractions[3] * 100}%`,
});

const patchUrls = new WeakMap<Patch, Map<number, string>>();

/** The patch's image for the page shown `shownWidth` device pixels wide (kept per growth). */
function shownPatchUrl(patch: Patch, shownWidth: number): string {
  const grow = patchGrowth(patch.canvasWidth, shownWidth);
  let urls = patchUrls.get(patch);
  if (!urls) patchUrls.set(patch, (urls = new Map()));
  let url = urls.get(grow);
  if (!url) urls.set(grow, (url = patchUrl(patch, grow)));
  return url;
}

interface Laid {
  url: string;
  translation: TranslationRecord;
  layouts: BubbleLayout[];
}

export function TranslatedPage({
  url,
  maxWidth,
  maxHeight,
  translation,
  showTranslation,
  flipped,
  activeIndex,
  vertical,
  loading,
  onToggle,
  onHover,
}: TranslatedPageProps) {
  const mounted = useMounted();
  // The aspect belongs to its image: a new image starts at the default again. (Kept with its URL
  // rather than reset by an effect, which could run after a quick image's load and undo it.)
  // A page whose translation was laid out already has its image's size from the analysis: it is
  // drawn at its own shape from the first frame (and its texts fitted ahead for that size apply).
  const [loaded, setLoaded] = useState<{ url: string; aspect: number } | null>(null);
  const known = url && translation ? laidImageSize(url, translation.bubbles) : null;
  const aspect =
    loaded && loaded.url === url ? loaded.aspect : known?.width && known.height ? known.width / known.height : DEFAULT_ASPECT;

  // The layouts belong to one image and one record; a page prepared beforehand has them at once.
  const [laid, setLaid] = useState<Laid | null>(null);
  const current = laid && laid.url === url && laid.translation === translation ? laid.layouts : null;
  const layouts = current ?? (url && translation ? settledLayouts(url, translation.bubbles) : null);
  useEffect(() => {
    if (!url || !translation || settledLayouts(url, translation.bubbles)) return;
    const entries = translation.bubbles;
    const apply = (list: BubbleLayout[]) => {
      if (mounted.current) setLaid((old) => (old?.url === url && old.translation === translation ? old : { url, translation, layouts: list }));
    };
    let stale = false;
    // Meanwhile the page's thread is free: the fonts its texts will be fitted in are made ready.
    const stopWarming = warmFontSizes(warmClasses(entries, vertical), entries.map((e) => e.translation));
    layoutTranslations(url, entries)
      .then(
        (list) => !stale && apply(list),
        () => !stale && apply(entries.map(fallbackLayout)),
      )
      .finally(stopWarming);
    return () => {
      stale = true;
      stopWarming();
    };
  }, [url, translation, mounted, vertical]);

  const { width, height } = pageSize(maxWidth, maxHeight, aspect);
  const entries = translation?.bubbles ?? [];
  const caps = layouts ? fontCaps(entries, layouts, width, height) : [];
  // Patches are grown for the size the page is shown at, in the screen's own pixels.
  const shownWidth = width * (typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1);

  return (
    <div className="page" style={{ width, height }}>
      {url && (
        <img
          src={url}
          alt=""
          draggable={false}
          onLoad={(e) => {
            const img = e.currentTarget;
            if (img.naturalWidth && img.naturalHeight) setLoaded({ url, aspect: img.naturalWidth / img.naturalHeight });
          }}
        />
      )}
      {layouts &&
        entries.map((entry, i) => {
          const layout = layouts[i];
          if (!layout) return null;
          const shown = showTranslation !== flipped.has(i);
          const upright = isUpright(vertical, layout.vertical, entry.translation);
          const style: CSSProperties = { ...percent(layout.area), color: layout.color };
          if (shown && layout.backdrop) {
            style.background = layout.backdrop;
            style.boxShadow = `0 0 0 3px ${layout.backdrop}`;
          }
          const boxWidth = Math.round(layout.area[2] * width);
          const boxHeight = Math.round(layout.area[3] * height);
          return [
            shown && layout.patch && (
              <img key={`p${i}`} className="patch" src={shownPatchUrl(layout.patch, shownWidth)} alt="" draggable={false} style={percent(layout.patch.rect)} />
            ),
            <div
              key={`b${i}`}
              className={`bubble ${entryKind(entry.kind)}${upright ? ' vertical' : ''}${activeIndex === i ? ' active' : ''}`}
              style={style}
              title={shown ? '点击查看原文' : '点击查看译文'}
              onClick={(e) => {
                e.stopPropagation();
                onToggle(i);
              }}
              onPointerEnter={() => onHover(i)}
              onPointerLeave={() => onHover(null)}
            >
              {shown && (
                <FittedText
                  text={entry.translation}
                  max={caps[i]}
                  vertical={upright}
                  layoutKey={`${boxWidth}x${boxHeight}${upright ? 'v' : 'h'}`}
                />
              )}
            </div>,
          ];
        })}
      {loading && <div className="page-status">翻译中…</div>}
    </div>
  );
}
