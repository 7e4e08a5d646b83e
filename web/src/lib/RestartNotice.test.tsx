// The note after the shell reloaded the page: shown for the shell's mark only, and the mark leaves
// the address so that a later reload shows nothing.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function render(address: string) {
  history.replaceState(null, '', address);
  vi.resetModules();
  const { RestartNotice } = await import('./RestartNotice');
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<RestartNotice />));
  return { host, unmount: () => act(() => root.unmount()) };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('RestartNotice', () => {
  it.each([
    ['/index.html?restarted=1', '页面意外退出，已重新载入知道了', '/index.html'],
    ['/index.html?restarted=1&x=2#top', '页面意外退出，已重新载入知道了', '/index.html?x=2#top'],
    ['/index.html', '', '/index.html'],
    ['/index.html?restarted=0', '', '/index.html?restarted=0'],
  ])('%s shows "%s" and leaves %s', async (address, text, left) => {
    const { host, unmount } = await render(address);
    expect(host.textContent).toBe(text);
    expect(location.pathname + location.search + location.hash).toBe(left);
    await unmount();
  });

  it('goes when the user has read it', async () => {
    const { host } = await render('/index.html?restarted=1');
    await act(async () => host.querySelector('button')!.click());
    expect(host.textContent).toBe('');
  });
});
