// The link and close buttons of a companion pane.

export interface PaneButtonsProps {
  linked: boolean;
  /** The word for moving together: "翻页" for comics, "滚动" for text panes. */
  unit: string;
  onToggleLink: () => void;
  onClose: () => void;
}

export function PaneButtons({ linked, unit, onToggleLink, onClose }: PaneButtonsProps) {
  return (
    <>
      <button
        type="button"
        className={`pane-button${linked ? ' active' : ''}`}
        title={
          linked
            ? `正跟着主书一起${unit}。点一下放开，单独调整这一本的位置`
            : `把这一本和主书调到互相对应的地方，再点这里，之后一起${unit}`
        }
        onClick={onToggleLink}
      >
        同步
      </button>
      <button type="button" className="pane-button" title="关掉这一本" onClick={onClose}>
        ×
      </button>
    </>
  );
}
