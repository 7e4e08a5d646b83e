// The limits' own edges: nesting counted outside strings only, the size refused at the limit and
// not before, a cut start of a body, and a checked body that fails where the limit is passed.
import { describe, expect, it } from 'vitest';
import { checkJsonText, limitAnswer, nestsDeeperThan, readLimitedText, readTextStart } from './limits';

const nest = (n: number) => '['.repeat(n) + ']'.repeat(n);
const bodyOf = (pieces: (string | Uint8Array)[]) => {
  let cancelled = false;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = pieces.shift();
      if (next === undefined) controller.close();
      else controller.enqueue(typeof next === 'string' ? new TextEncoder().encode(next) : next);
    },
    cancel() {
      cancelled = true;
    },
  });
  return { response: new Response(stream), cancelled: () => cancelled };
};

describe('nesting', () => {
  it.each([
    [nest(32), false],
    [nest(33), true],
    [`{"a":${nest(31)}}`, false],
    [`{"a":${nest(32)}}`, true],
    [`["${'['.repeat(100)}"]`, false],
    [`["\\"${'{'.repeat(100)}"]`, false],
    [`["\\\\", ${nest(40)}]`, true],
    ['"unclosed [[[[', false],
  ])('%s is too deep for 32: %s', (text, deep) => {
    expect(nestsDeeperThan(text, 32)).toBe(deep);
  });

  it('refuses text past the size limit, not at it', () => {
    expect(() => checkJsonText('x'.repeat(10), 10)).not.toThrow();
    expect(() => checkJsonText('x'.repeat(11), 10)).toThrow('AI 的回答太大');
    expect(() => checkJsonText(nest(33))).toThrow('AI 的回答嵌套太深（超过 32 层），已停止');
  });
});

describe('reading bodies', () => {
  it('reads a body whole up to the limit, and past it stops, cancels and aborts', async () => {
    expect(await readLimitedText(bodyOf(['你', '好']).response, 6)).toBe('你好');
    const big = bodyOf(['12345', '67890', 'x', 'never']);
    let stopped = false;
    await expect(readLimitedText(big.response, 10, () => (stopped = true))).rejects.toThrow('AI 的回答太大');
    expect([big.cancelled(), stopped]).toEqual([true, true]);
  });

  it('reads only the start of a body, without splitting a character into nonsense', async () => {
    const start = bodyOf(['错误：', '很长的说明', 'more']);
    expect(await readTextStart(start.response, 10)).toBe('错误：\uFFFD');
    expect(start.cancelled()).toBe(true);
  });

  it.each([
    ['more than the total', ['data: 1\n'.repeat(3), 'data: 2\n'], 20, 100, 'AI 的回答太大'],
    ['a line longer than the line limit, across pieces', ['data: ', 'x'.repeat(60), 'x'.repeat(60), 'more\n', 'more\n'], 1000, 100, 'AI 的回答太大'],
  ])('a checked body fails on %s', async (_name, pieces, total, line, message) => {
    const body = bodyOf(pieces);
    let stopped = false;
    await expect(limitAnswer(body.response, total, line, () => (stopped = true)).text()).rejects.toThrow(message);
    expect([body.cancelled(), stopped]).toEqual([true, true]);
  });

  it('passes a body within the limits through unchanged, lines reset at line feeds and carriage returns', async () => {
    const text = `${'a'.repeat(90)}\n${'b'.repeat(90)}\r${'c'.repeat(90)}`;
    expect(await limitAnswer(bodyOf([text.slice(0, 100), text.slice(100)]).response, 1000, 100).text()).toBe(text);
  });
});
