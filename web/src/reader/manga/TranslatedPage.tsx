// One comic page at the size its stage allows, with the note of a running translation.
import { useEffect, useState } from 'react';
import type { TranslationRecord } from '../../library/records';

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

export function TranslatedPage({ url, maxWidth, maxHeight, loading }: TranslatedPageProps) {
  const [aspect, setAspect] = useState(DEFAULT_ASPECT);
  useEffect(() => setAspect(DEFAULT_ASPECT), [url]);
  const { width, height } = pageSize(maxWidth, maxHeight, aspect);
  return (
    <div className="page" style={{ width, height }}>
      {url && (
        <img
          src={url}
          alt=""
          draggable={false}
          onLoad={(e) => {
            const img = e.currentTarget;
            if (img.naturalWidth && img.naturalHeight) setAspect(img.naturalWidth / img.naturalHeight);
          }}
        />
      )}
      {loading && <div className="page-status">翻译中…</div>}
    </div>
  );
}
