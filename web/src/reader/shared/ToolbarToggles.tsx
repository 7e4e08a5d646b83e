// Toolbar buttons both readers show the same way: the assistant pane's switch and the arrangement
// of three or four panes.
import type { PaneLayout } from './readingChoices';

export interface AssistantToggleProps {
  open: boolean;
  /** Four panes are showing: the assistant can be closed but not opened. */
  full: boolean;
  onToggle: () => void;
}

export function AssistantToggle({ open, full, onToggle }: AssistantToggleProps) {
  return (
    <button
      type="button"
      className={open ? 'active' : undefined}
      title={open ? '关掉 AI 助手' : full ? '已经有四个窗口了，先关掉一本书' : '开一个窗口和 AI 对话：讲解内容、对照译文、学语言'}
      disabled={!open && full}
      onClick={onToggle}
    >
      AI 助手
    </button>
  );
}

export const otherLayout = (layout: PaneLayout): PaneLayout => (layout === 'tian' ? 'chuan' : 'tian');

export function PaneLayoutToggle({ layout, onToggle }: { layout: PaneLayout; onToggle: () => void }) {
  return (
    <button type="button" title="并列的排法：川字是排成一排，田字是排成两排" onClick={onToggle}>
      {layout === 'tian' ? '田字' : '川字'}
    </button>
  );
}
