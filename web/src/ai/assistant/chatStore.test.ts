import { describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../library/records';
import { readChat, storeChat, type ChatStore } from './chatStore';

vi.mock('../../library/db', () => ({ loadChat: vi.fn(), saveChat: vi.fn() }));

const msg = (content: string): ChatMessage => ({ role: 'user', content });

/** A store whose saves finish when the test says so. */
function slowStore() {
  const stored = new Map<string, ChatMessage[]>();
  const gates: { resolve: () => void; reject: (e: Error) => void }[] = [];
  const store: ChatStore = {
    load: async (id) => stored.get(id) ?? [],
    save: (id, messages) =>
      new Promise<void>((resolve, reject) => {
        gates.push({
          resolve: () => {
            stored.set(id, messages);
            resolve();
          },
          reject,
        });
      }),
  };
  return { store, stored, gates };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('storeChat', () => {
  it('writes the saves of a book in call order, so an older history never lands last', async () => {
    const { store, stored, gates } = slowStore();
    const first = storeChat('b1', [msg('1')], store);
    const second = storeChat('b1', [msg('1'), msg('2')], store);
    await tick();
    expect(gates.length).toBe(1); // the second waits for the first
    const reading = readChat('b1', store);
    gates[0].resolve();
    await first;
    await tick();
    gates[1].resolve();
    await second;
    expect(stored.get('b1')).toEqual([msg('1'), msg('2')]);
    expect(await reading).toEqual([msg('1'), msg('2')]);
  });

  it('answers a failed save with what was not saved and why, logs it with [chat] and keeps the history for the next pane and the next save', async () => {
    const { store, stored, gates } = slowStore();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failed = storeChat('b2', [msg('kept')], store);
    await tick();
    gates[0].reject(new Error('磁盘空间不足'));
    expect(await failed).toBe('对话没能保存：磁盘空间不足'); // never rejects
    expect(log.mock.calls[0][0]).toMatch(/^\[chat\]/);
    expect(await readChat('b2', store)).toEqual([msg('kept')]);
    const next = storeChat('b2', [msg('kept'), msg('more')], store);
    await tick();
    gates[1].resolve();
    expect(await next).toBeNull();
    expect(stored.get('b2')).toEqual([msg('kept'), msg('more')]);
    expect(await readChat('b2', store)).toEqual([msg('kept'), msg('more')]);
    log.mockRestore();
  });
});
