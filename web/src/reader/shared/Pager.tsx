// The footer of a pane: the title, the page slider and the page label.
import type { CSSProperties, ReactNode } from 'react';
import './stage.css';

export interface PagerProps {
  rtl: boolean;
  count: number;
  page: number;
  label: string;
  title?: string;
  onSeek: (page: number) => void;
  children?: ReactNode;
}

export function Pager({ rtl, count, page, label, title, onSeek, children }: PagerProps) {
  const filled = count <= 1 ? 0 : (page / (count - 1)) * 100;
  return (
    <footer className="pager">
      {title !== undefined && (
        <span className="pager-title" title={title}>
          {title}
        </span>
      )}
      <input
        type="range"
        dir={rtl ? 'rtl' : 'ltr'}
        min={0}
        max={Math.max(count - 1, 0)}
        value={page}
        style={{ '--v': `${filled}%` } as CSSProperties}
        onChange={(e) => onSeek(Number(e.currentTarget.value))}
      />
      <span className="pager-label">
        {label} / {count}
      </span>
      {children}
    </footer>
  );
}
