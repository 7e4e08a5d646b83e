// The reading assistant on the page's browser path: the built page is served by the fake gateway,
// whose /api/gateway answers stand in for the AI gateway. Books and chats go through Chromium's
// real IndexedDB.
import { test, expect, type Page } from '@playwright/test';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { fileURLToPath } from 'node:url';
import { sse, startFakeGateway } from '../fakes/gateway.mjs';
import { png } from './library-fixtures.mjs';
import { paragraph, textEpub } from './text-fixtures.mjs';

type Gateway = Awaited<ReturnType<typeof startFakeGateway>>;
let gateway: Gateway;
let textBook: string;
let comicBook: string;

const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const STREAM = { 'content-type': 'text/event-stream' };
const stream = (...pieces: unknown[]) => ({ headers: STREAM, pieces });
const delta = (text: string) => sse('delta', { text });
const done = (stop = 'end_turn') => sse('done', { stop });

test.beforeAll(async () => {
  gateway = await startFakeGateway({ pageDir: dist });
  const chapters = [0, 1, 2].map((c) => `<h2>第${c + 1}章</h2>${Array.from({ length: 30 }, (_, i) => paragraph(c * 30 + i)).join('')}`);
  textBook = (await textEpub({ title: '雨夜', chapters })).toString('base64');
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  for (let i = 0; i < 3; i++) await writer.add(`${i + 1}.png`, new Uint8ArrayReader(new Uint8Array(png(60, 90, [200, 90, 40]))));
  comicBook = Buffer.from(await (await writer.close()).arrayBuffer()).toString('base64');
});
test.afterAll(async () => {
  await gateway?.close();
});
test.beforeEach(() => gateway.reset());

interface Seed {
  id: string;
  title: string;
  comic?: boolean;
  chat?: { role: string; content: string; quote?: string }[];
}

/** Stores the books (and chats) in the page's database, opens the first with the assistant beside it. */
async function open(page: Page, books: Seed[], storage: Record<string, string> = {}) {
  await page.goto(`${gateway.httpOrigin}/index.html`);
  await expect(page.locator('.library')).toBeVisible();
  await page.evaluate(
    async ({ books, files, storage }) => {
      localStorage.setItem('folimora.assistant', '1');
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const r = indexedDB.open('folimora');
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      const tx = db.transaction(['books', 'files', 'chats'], 'readwrite');
      for (const b of books) {
        const name = `${b.id}.${b.comic ? 'cbz' : 'epub'}`;
        tx.objectStore('books').put({
          id: b.id, title: b.title, author: '', fileName: name, rtl: false, pageCount: b.comic ? 3 : 0, lastPage: 0,
          addedAt: 1, cover: null, ...(b.comic ? {} : { text: { block: 0, frac: 0, parser: 2, progress: 0 } }),
        });
        const bytes = Uint8Array.from(atob(b.comic ? files.comic : files.text), (c) => c.charCodeAt(0));
        tx.objectStore('files').put(new File([bytes], name), b.id);
        if (b.chat) tx.objectStore('chats').put(b.chat, b.id);
      }
      await new Promise((resolve, reject) => {
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    },
    { books, files: { text: textBook, comic: comicBook }, storage },
  );
  await page.reload();
  await page.locator('.shelf .book', { hasText: books[0].title }).first().click();
  await expect(page.locator('.assistant-pane')).toBeVisible();
}

async function storedChat(page: Page, id: string) {
  return page.evaluate(async (id) => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const r = indexedDB.open('folimora');
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const chat = await new Promise((resolve, reject) => {
      const q = db.transaction('chats').objectStore('chats').get(id);
      q.onsuccess = () => resolve(q.result);
      q.onerror = () => reject(q.error);
    });
    db.close();
    return chat as { role: string; content: string }[] | undefined;
  }, id);
}

const pane = (page: Page) => page.locator('.assistant-pane');
const input = (page: Page) => pane(page).locator('textarea');
const button = (page: Page, name: string) => pane(page).getByRole('button', { name, exact: true });
const answers = (page: Page) => pane(page).locator('.chat-ai');
const requestBody = (i: number) => JSON.parse(gateway.requests[i].body);

async function ask(page: Page, question: string) {
  await input(page).fill(question);
  await input(page).press('Enter');
}

test('an answer grows piece by piece as it streams; the request is the assistant’s and the exchange is stored', async ({ page }) => {
  await open(page, [{ id: 't1', title: '雨夜' }]);
  await expect(pane(page).locator('.assistant-intro')).toBeVisible();
  gateway.answer(stream(delta('这段'), { wait: 300 }, delta('讲的是'), { wait: 300 }, delta('**雨夜**。'), { wait: 100 }, done()));
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { seen: string[] }).seen = seen;
    new MutationObserver(() => {
      const text = document.querySelector('.assistant-list > .chat-ai:last-of-type .md')?.textContent ?? '';
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    }).observe(document.querySelector('.assistant-list')!, { subtree: true, childList: true, characterData: true });
  });
  await ask(page, '  这一段讲了什么？ ');
  await expect(answers(page).last().locator('strong')).toHaveText('雨夜');
  expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual(['这段', '这段讲的是', '这段讲的是雨夜。']);
  await expect(pane(page).locator('.chat-user p')).toHaveText('这一段讲了什么？');

  const body = requestBody(0);
  expect(Object.keys(body)).toEqual(['system', 'messages', 'effort', 'max_tokens', 'stream']);
  expect(body).toMatchObject({ effort: 'low', max_tokens: 6000, stream: true });
  expect(body.system).toMatch(/^You are the reading assistant built into a reader app/);
  expect(body.messages.length).toBe(1);
  expect(body.messages[0].images).toBeUndefined();
  expect(body.messages[0].content).toMatch(
    /^<material>\nThe passage around the top of the reader's screen\. [^]*\[Pane 1: "雨夜" — section "第1章", 0% into the book\]\n▶ 第1章\n第0段。[^]*<\/material>\n\nThe reader's question \(answer in the language this question is written in, not the book's\):\n这一段讲了什么？$/,
  );
  await expect.poll(() => storedChat(page, 't1')).toEqual([
    { role: 'user', content: '这一段讲了什么？' },
    { role: 'assistant', content: '这段讲的是**雨夜**。' },
  ]);
});

test('a comic question sends its page images with the last message only', async ({ page }) => {
  await open(page, [{ id: 'c1', title: '漫画', comic: true, chat: [{ role: 'user', content: '之前的问题' }, { role: 'assistant', content: '之前的回答' }] }]);
  await expect(answers(page)).toHaveText(['之前的回答']);
  gateway.answer(stream(delta('好'), done()));
  await button(page, '讲讲这一页').click();
  await expect(answers(page)).toHaveText(['之前的回答', '好']);
  const { messages } = requestBody(0);
  expect(messages.map((m: { role: string }) => m.role)).toEqual(['user', 'assistant', 'user']);
  expect(messages.slice(0, 2).every((m: object) => !('images' in m))).toBe(true);
  expect(messages[2].images.length).toBe(1);
  expect(Buffer.from(messages[2].images[0], 'base64').subarray(0, 3)).toEqual(Buffer.from([0xff, 0xd8, 0xff]));
  expect(messages[2].content).toContain(
    "Comic pages now on the reader's screen, attached as images in this order (panels read left to right):\n1. \"漫画\", page 1",
  );
  expect(messages[2].content).toContain('请讲讲我眼前这一页');
});

test('a stop before any text leaves the question unanswered with 重试; a stop after some text keeps it', async ({ page }) => {
  await open(page, [{ id: 't2', title: '雨夜' }]);
  gateway.answer(stream({ stall: true }));
  await ask(page, '第一个问题');
  await expect(pane(page).locator('.chat-ai .dim')).toHaveText('正在看书里的内容…');
  await gateway.waitForRequests(1);
  await button(page, '停止').click();
  const line = pane(page).locator('.chat-note');
  await expect(line).toHaveText('这个问题还没有得到回答。重试');
  await expect(line).toHaveClass(/dim/);
  await expect(pane(page).locator('.chat-note.error')).toHaveCount(0);
  await expect.poll(() => storedChat(page, 't2')).toEqual([{ role: 'user', content: '第一个问题' }]);

  gateway.answer(stream(delta('说到一半'), { stall: true }));
  await button(page, '重试').click();
  await expect(answers(page).last()).toHaveText('说到一半');
  await button(page, '停止').click();
  await expect(button(page, '发送')).toBeVisible();
  await expect(pane(page).locator('.chat-note')).toHaveCount(0);
  await expect.poll(() => storedChat(page, 't2')).toEqual([
    { role: 'user', content: '第一个问题' },
    { role: 'assistant', content: '说到一半' },
  ]);
});

test('a refusal shows its text with 重试; an answer cut at the token limit keeps its text with a note', async ({ page }) => {
  await open(page, [{ id: 't3', title: '雨夜' }]);
  gateway.answer(stream(done('refusal')));
  await ask(page, '问题');
  const error = pane(page).locator('.chat-note.error');
  await expect(error).toHaveText('AI 没有回答这个问题（内容被它拒绝了）。重试');

  gateway.answer(stream(delta('很长的回答'), done('max_tokens')));
  await error.getByRole('button', { name: '重试' }).click();
  await expect(answers(page).last()).toHaveText('很长的回答');
  await expect(pane(page).locator('.chat-note')).toHaveText('（回答太长，到这里被截断了。可以让它接着说。）');
  await expect(pane(page).locator('.chat-note')).toHaveClass(/dim/);
  await expect(button(page, '重试')).toHaveCount(0);

  gateway.answer({ status: 429, headers: { 'content-type': 'application/json' }, body: '{"error":{"code":"rate_limited","message":"slow down"}}' });
  await ask(page, '再问');
  await expect(error).toHaveText('请求太频繁，请稍后再试重试');
});

test('the history survives a reload and 清空 deletes the stored entry', async ({ page }) => {
  await open(page, [{ id: 't4', title: '雨夜' }]);
  gateway.answer(stream(delta('第一次的回答'), done()));
  await ask(page, '第一次');
  await expect(answers(page)).toHaveText(['第一次的回答']);
  await expect.poll(async () => (await storedChat(page, 't4'))?.length).toBe(2);

  await page.reload();
  await page.locator('.shelf .book', { hasText: '雨夜' }).first().click();
  await expect(answers(page)).toHaveText(['第一次的回答']);
  gateway.answer(stream(delta('第二次的回答'), done()));
  await ask(page, '第二次');
  await expect(answers(page)).toHaveText(['第一次的回答', '第二次的回答']);
  expect(requestBody(1).messages.slice(0, 2)).toEqual([
    { role: 'user', content: '第一次' },
    { role: 'assistant', content: '第一次的回答' },
  ]);

  await button(page, '清空').click();
  await expect(pane(page).locator('.assistant-intro')).toBeVisible();
  await expect.poll(() => storedChat(page, 't4')).toBeUndefined();
});

test('a chip’s scope applies to its question only; the scope button stores its own', async ({ page }) => {
  await open(page, [{ id: 't5', title: '雨夜' }]);
  const scope = pane(page).locator('.assistant-bar .pane-button').first();
  await expect(scope).toHaveText('看眼前几段');
  await input(page).fill('打了一半的字');
  gateway.answer(stream(delta('总结'), done()));
  await button(page, '总结这一章').click();
  await expect(answers(page)).toHaveText(['总结']);
  await expect(input(page)).toHaveValue('');
  expect(requestBody(0).messages[0].content).toMatch(/^<material>\nThe chapter the reader is in\. /);
  await expect(scope).toHaveText('看眼前几段');
  expect(await page.evaluate(() => localStorage.getItem('folimora.assistantScope'))).toBeNull();

  await scope.click();
  await expect(scope).toHaveText('看整章');
  await scope.click();
  await expect(scope).toHaveText('查整本书');
  expect(await page.evaluate(() => localStorage.getItem('folimora.assistantScope'))).toBe('book');
  gateway.answer(stream(delta('找到了'), done()));
  await ask(page, '第1章里有什么？');
  await expect(answers(page)).toHaveText(['总结', '找到了']);
  const material = requestBody(1).messages.at(-1).content;
  expect(material).toContain('Chapter headings of the book:\n第1章\n第2章\n第3章\n\n');
  expect(material).toContain('Passages from elsewhere in the book that may be relevant to the question:\n[at 0%] 第1章\n');
  expect(material).toContain('\nThe passage around the top of the reader\'s screen. ');
});

test('Enter during an input-method composition does not send; Shift+Enter adds a line', async ({ page }) => {
  await open(page, [{ id: 't6', title: '雨夜' }]);
  await input(page).fill('にほんご');
  for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
    await input(page).evaluate((el, init) => {
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init }));
    }, init);
  }
  await input(page).press('Shift+Enter');
  await expect(input(page)).toHaveValue('にほんご\n');
  await page.waitForTimeout(200);
  expect(gateway.requests.length).toBe(0);
  await expect(pane(page).locator('.chat-user')).toHaveCount(0);
  gateway.answer(stream(delta('日本語'), done()));
  await input(page).press('Enter');
  await expect(answers(page)).toHaveText(['日本語']);
  await expect(pane(page).locator('.chat-user p')).toHaveText('にほんご');
});

test('a selection of book text becomes a one-line quote that goes with the question and later as a prefix', async ({ page }) => {
  await open(page, [{ id: 't7', title: '雨夜' }]);
  // Three paragraphs of the book selected at once; then a selection in the assistant's own list.
  await page.evaluate(() => {
    const blocks = document.querySelector('.text-content')!.children; // the chapter heading, then paragraphs
    const range = document.createRange();
    range.setStart(blocks[1], 0);
    range.setEnd(blocks[4], 0);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
  });
  const quoteBar = pane(page).locator('.assistant-quote span');
  await expect(quoteBar).toHaveText(/^引用：第0段。天色已晚，[^\n]* 第1段。[^\n]* 第2段。[^\n]*[^ ]$/);
  await expect(input(page)).toHaveAttribute('placeholder', '就引用的这一句提问…');
  await page.evaluate(() => {
    const intro = document.querySelector('.assistant-intro')!;
    document.getSelection()!.selectAllChildren(intro);
  });
  await page.waitForTimeout(100);
  await expect(quoteBar).toHaveText(/^引用：第0段。/);

  gateway.answer(stream(delta('这是开头。'), done()));
  await ask(page, '这里为什么这样写？');
  await expect(answers(page)).toHaveText(['这是开头。']);
  await expect(pane(page).locator('.assistant-quote')).toHaveCount(0);
  await expect(pane(page).locator('.chat-user blockquote')).toHaveText(/^第0段。天色已晚，/);
  const quote = requestBody(0).messages[0].content.match(/The reader selected this in the book: “([^”]*)”\n\n/)?.[1];
  expect(quote).toMatch(/^第0段。天色已晚，[^\n]* 第1段。[^\n]* 第2段。/);

  gateway.answer(stream(delta('好'), done()));
  await ask(page, '再问一句');
  await expect(answers(page)).toHaveCount(2);
  await expect(answers(page).last()).toHaveText('好');
  expect(requestBody(1).messages[0].content).toBe(`Quoted from the book: “${quote}”\n\n这里为什么这样写？`);
});

test('closing the pane during an answer keeps what had arrived for when it opens again', async ({ page }) => {
  await open(page, [{ id: 't8', title: '雨夜' }]);
  gateway.answer(stream(delta('已经说了'), { stall: true }));
  await ask(page, '问题');
  await expect(answers(page).last()).toHaveText('已经说了');
  await button(page, '×').click();
  await expect(pane(page)).toHaveCount(0);
  await page.getByRole('button', { name: 'AI 助手', exact: true }).click();
  await expect(answers(page)).toHaveText(['已经说了']);
  await expect(pane(page).locator('.chat-note')).toHaveCount(0);
});
