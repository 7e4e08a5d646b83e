import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AlignmentCancelled } from '../../align/queue';
import type { ChatMessage } from '../../library/records';

const stored = new Map<string, ChatMessage[]>();
vi.mock('../../library/db', () => ({
  loadChat: async (id: string) => stored.get(id) ?? [],
  saveChat: async (id: string, messages: ChatMessage[]) => void stored.set(id, messages),
}));
const streamGateway = vi.hoisted(() => vi.fn());
vi.mock('../gateway', () => ({ streamGateway }));
const { AssistantPane } = await import('./AssistantPane');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const settle = () => act(async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 5)); });

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  streamGateway.mockReset();
  stored.clear();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function mount(getContext: Parameters<typeof AssistantPane>[0]['getContext'], bookId = 'b') {
  await act(async () =>
    root.render(<AssistantPane bookId={bookId} getContext={getContext} suggestions={[]} scopes intro="intro" onClose={() => {}} />),
  );
  await settle();
}

async function send(text: string) {
  const area = host.querySelector('textarea')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  await settle();
}

const click = (name: string) =>
  act(async () => [...host.querySelectorAll('button')].find((b) => b.textContent === name)!.click());
const notes = () => [...host.querySelectorAll('.chat-note')].map((p) => `${p.className}: ${p.textContent}`);

describe('AssistantPane failures and stops', () => {
  it('a stop during the whole-book search shows no error and leaves the question for 重试', async () => {
    let reading: ((done: number, total: number) => void) | undefined;
    await mount((_scope, _q, isAborted, onReading) =>
      new Promise((_, reject) => {
        reading = onReading;
        const poll = setInterval(() => {
          if (isAborted()) {
            clearInterval(poll);
            reject(new AlignmentCancelled());
          }
        }, 2);
      }),
    );
    await send('整本书里哪里提到了灯？');
    expect(host.querySelector('.chat-ai .dim')?.textContent).toBe('正在看书里的内容…');
    // A long reading of the whole book shows how far it is.
    await act(async () => reading!(120, 20000));
    expect(host.querySelector('.chat-ai .dim')?.textContent).toBe('正在读整本书：120 / 20000 段');
    await click('停止');
    await settle();
    expect(notes()).toEqual(['chat-note dim: 这个问题还没有得到回答。重试']);
    expect(streamGateway).not.toHaveBeenCalled();
    expect(stored.get('b')).toEqual([{ role: 'user', content: '整本书里哪里提到了灯？' }]);
  });

  it('a failed material shows its message; text that arrived before a stream failure is kept', async () => {
    const material = vi.fn().mockRejectedValueOnce(new Error('读不了这一页')).mockResolvedValue({ text: 'x' });
    await mount(material);
    await send('问题');
    expect(notes()).toEqual(['chat-note error: 读不了这一页重试']);

    streamGateway.mockImplementationOnce(async (_request, onDelta: (t: string) => void) => {
      onDelta('一半');
      throw new Error('AI 服务暂时不可用，请稍后再试');
    });
    await click('重试');
    await settle();
    expect(host.querySelector('.chat-ai .md')?.textContent).toBe('一半');
    expect(notes()).toEqual(['chat-note error: AI 服务暂时不可用，请稍后再试']);
    expect(stored.get('b')).toEqual([
      { role: 'user', content: '问题' },
      { role: 'assistant', content: '一半' },
    ]);
  });
});
