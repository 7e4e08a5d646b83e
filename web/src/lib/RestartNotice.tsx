// The note the shell asks for when it had to load the page again because the page's process
// ended (it adds "restarted=1" to the address). The mark leaves the address at once, so a later
// reload by the user shows no note.
import { useState } from 'react';

export const RESTART_NOTICE = '页面意外退出，已重新载入';

let restarted: boolean | null = null;

/** Whether this load is the shell's reload after the page's process ended (read once per load). */
export function takeRestartMark(): boolean {
  if (restarted !== null) return restarted;
  const url = new URL(window.location.href);
  restarted = url.searchParams.get('restarted') === '1';
  if (restarted) {
    url.searchParams.delete('restarted');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  }
  return restarted;
}

export function RestartNotice() {
  const [shown, setShown] = useState(takeRestartMark);
  if (!shown) return null;
  return (
    <div className="banner restart-notice" role="status">
      <span>{RESTART_NOTICE}</span>
      <button type="button" onClick={() => setShown(false)}>
        知道了
      </button>
    </div>
  );
}
