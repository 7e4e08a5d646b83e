import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { withoutSrgbProfile } from './coverBytes';
import { coverColoursFor } from './coverColours';

// One observer for every cover on the page: a cover's image (and its object URL) is made only once
// the cover comes near the viewport, so a large library does not decode every cover at once.
const watched = new Map<Element, () => void>();
let observer: IntersectionObserver | null = null;

function whenNearViewport(el: Element, show: () => void): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    show();
    return () => {};
  }
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const cb = watched.get(e.target);
        watched.delete(e.target);
        observer!.unobserve(e.target);
        cb?.();
      }
    },
    { rootMargin: '600px 0px' },
  );
  watched.set(el, show);
  observer.observe(el);
  return () => {
    if (watched.delete(el)) observer!.unobserve(el);
  };
}

/** Covers are JPEG thumbnails (made on import). */
const COVER_TYPE = 'image/jpeg';

export interface CoverArtProps {
  /** The cover's image, or its JPEG bytes as stored. */
  cover: Blob | ArrayBuffer | null | undefined;
  title: string;
  /** The kind word shown in small letters on a placeholder ("小说", "漫画"). */
  kind?: string;
  /** A thumbnail-sized placeholder without any text. */
  small?: boolean;
  /** The cover is the shelf item's cover box itself (no wrapper around it). */
  boxed?: boolean;
}

/** A book's cover image, or a coloured placeholder with its title when it has none. */
export function CoverArt({ cover, title, kind, small, boxed }: CoverArtProps) {
  const box = boxed ? ' cover-box' : '';
  if (cover) return <CoverImage cover={cover} className={'cover cover-image' + box} />;
  const [background, color] = coverColoursFor(title);
  const style: CSSProperties = { background, color };
  return (
    <div className={(small ? 'cover cover-placeholder small' : 'cover cover-placeholder') + box} style={style}>
      {!small && <span className="cover-title">{title}</span>}
      {!small && kind && <span className="cover-kind">{kind}</span>}
    </div>
  );
}

function CoverImage({ cover, className }: { cover: Blob | ArrayBuffer; className: string }) {
  const ref = useRef<HTMLImageElement>(null);
  const [near, setNear] = useState(false);
  const [url, setUrl] = useState<string | null>(null);

  useEffect(() => whenNearViewport(ref.current!, () => setNear(true)), []);

  useEffect(() => {
    if (!near) return;
    // Made from the bytes only here: a Blob for every cover of a large shelf costs (about 1 s for
    // 5,000 in Chromium). Untagged, as an sRGB profile costs WebKit a colour transform per image.
    const u = URL.createObjectURL(cover instanceof Blob ? cover : new Blob([withoutSrgbProfile(cover)], { type: COVER_TYPE }));
    setUrl(u);
    return () => {
      URL.revokeObjectURL(u);
      setUrl(null);
    };
  }, [cover, near]);

  return <img ref={ref} className={className} src={url ?? undefined} alt="" draggable={false} />;
}
