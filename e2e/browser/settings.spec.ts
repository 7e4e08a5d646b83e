import { test, expect, type Page } from '@playwright/test';

async function openSettings(page: Page) {
  await page.goto('/index.html');
  await page.getByRole('button', { name: '设置', exact: true }).click();
  const dialog = page.locator('form.dialog');
  await expect(dialog.getByRole('heading', { name: '设置' })).toBeVisible();
  return dialog;
}

const storedSettings = (page: Page) => page.evaluate(() => localStorage.getItem('folimora.settings'));

test('the gateway note names the host that page images go to', async ({ page }) => {
  const dialog = await openSettings(page);
  const host = new URL(page.url()).host;
  // In a plain browser there is no relay whose access key could be missing: no claim either way.
  await expect(dialog.getByText('页面图像会发送到 AI 网关')).toHaveText(
    `页面图像会发送到 AI 网关（${host}），按你所在的地区交给 Claude 或 DeepSeek 翻译。`,
  );
  await expect(dialog.locator('.gateway-access')).toHaveCount(0);
  await expect(dialog.getByRole('button', { name: '内置 AI（推荐）' })).toHaveClass(/active/);
});

test('其他… empties the language and holds 保存 until real text is typed; "English" brings the select back', async ({ page }) => {
  const dialog = await openSettings(page);
  const language = dialog.getByLabel('目标语言');
  const custom = dialog.getByLabel('自定义语言');
  const save = dialog.getByRole('button', { name: '保存' });
  await expect(language).toHaveValue('简体中文');
  await expect(custom).toHaveCount(0);

  await language.selectOption({ label: '其他…' });
  await expect(custom).toHaveValue('');
  await expect(custom).toHaveAttribute('placeholder', '例如 Français');
  await expect(save).toBeDisabled();
  await custom.fill('   ');
  await expect(save).toBeDisabled();
  await custom.press('Enter'); // no submission while 保存 is disabled
  await expect(dialog).toBeVisible();

  await custom.fill('English');
  await expect(language).toHaveValue('English');
  await expect(custom).toHaveCount(0);

  await language.selectOption({ label: '其他…' });
  await custom.fill(' Français');
  await expect(save).toBeEnabled();
  await custom.press('Enter');
  await expect(dialog).toHaveCount(0);
  expect(JSON.parse((await storedSettings(page))!).targetLang).toBe(' Français');
});

test('preset chips follow the address exactly; the key and address fields trim as they change', async ({ page }) => {
  const dialog = await openSettings(page);
  await dialog.getByRole('button', { name: '自带 API Key（高级）' }).click();
  await expect(dialog.getByRole('button', { name: 'Claude', exact: true })).toHaveClass(/active/);

  const claudeKey = dialog.getByLabel('API Key', { exact: true });
  await expect(claudeKey).toHaveAttribute('type', 'password');
  await claudeKey.pressSequentially(' sk-ant-a ');
  await expect(claudeKey).toHaveValue('sk-ant-a');
  await dialog.getByRole('combobox', { name: /^模型/ }).selectOption('claude-haiku-5-5');

  await dialog.getByRole('button', { name: 'OpenAI 兼容 / 本地模型' }).click();
  const address = dialog.getByLabel('接口地址');
  const chips = dialog.locator('.chips').nth(1).getByRole('button');
  await expect(chips).toHaveText(['OpenAI', 'Gemini', 'OpenRouter', 'Ollama（本地）', 'LM Studio（本地）']);
  await expect(address).toHaveValue('https://api.openai.com/v1');
  await expect(dialog.locator('.chips button.active')).toHaveText(['OpenAI 兼容 / 本地模型', 'OpenAI']);

  await address.press('End');
  await address.pressSequentially('/ ');
  await expect(address).toHaveValue('https://api.openai.com/v1/');
  await expect(chips.locator('xpath=self::*[contains(@class,"active")]')).toHaveCount(0);

  await dialog.getByRole('button', { name: 'Ollama（本地）' }).click();
  await expect(address).toHaveValue('http://127.0.0.1:11434/v1');
  await expect(dialog.getByRole('button', { name: 'Ollama（本地）' })).toHaveClass(/active/);

  const openaiKey = dialog.getByLabel('API Key（本地模型可留空）');
  await openaiKey.fill('  o-key\t');
  await expect(openaiKey).toHaveValue('o-key');
  const model = dialog.getByLabel('模型名称（需要支持图像输入）');
  await model.fill(' llava ');
  await expect(model).toHaveValue('llava');

  // Back to Claude: its key and model are still in the working copy.
  await dialog.getByRole('button', { name: 'Claude', exact: true }).click();
  await expect(claudeKey).toHaveValue('sk-ant-a');
  await expect(dialog.getByRole('combobox', { name: /^模型/ })).toHaveValue('claude-haiku-5-5');

  await dialog.getByRole('button', { name: '保存' }).click();
  await expect(dialog).toHaveCount(0);
  const stored = (await storedSettings(page))!;
  expect(JSON.parse(stored)).toMatchObject({
    provider: 'anthropic',
    anthropic: { auth: 'apiKey', apiKey: '', model: 'claude-haiku-5-5' },
    openai: { baseUrl: 'http://127.0.0.1:11434/v1', apiKey: '', model: 'llava' },
  });
  expect(stored).not.toContain('sk-ant-a');
  expect(stored).not.toContain('o-key');

  // In a plain browser the keys live for the page's life only.
  await page.getByRole('button', { name: '设置', exact: true }).click();
  await expect(page.getByLabel('API Key', { exact: true })).toHaveValue('sk-ant-a');
});

test('a skin picked in the dialog applies at once and stays after 取消, which drops the other edits', async ({ page }) => {
  const dialog = await openSettings(page);
  const picker = dialog.locator('.skins > button');
  await expect(picker).toHaveText(['素白', '石墨', '墨与纸']);
  await expect(picker.nth(0)).toHaveClass(/active/);
  await picker.nth(1).click();
  await expect(picker.nth(1)).toHaveClass(/active/);
  expect(await page.evaluate(() => [document.documentElement.dataset.skin, localStorage.getItem('folimora.skin')])).toEqual([
    'graphite',
    'graphite',
  ]);

  await dialog.getByLabel('翻到新页面时自动翻译').check();
  await dialog.getByRole('button', { name: '取消' }).click();
  await expect(dialog).toHaveCount(0);
  expect(await page.evaluate(() => document.documentElement.dataset.skin)).toBe('graphite');
  expect(await storedSettings(page)).toBeNull();

  await page.getByRole('button', { name: '设置', exact: true }).click();
  await expect(page.getByLabel('翻到新页面时自动翻译')).not.toBeChecked();
  await expect(page.getByLabel('中文、韩文等译文在气泡上竖排显示')).toBeChecked();
});

test('a drag from a field out onto the backdrop keeps the dialog; a click on the backdrop closes it', async ({ page }) => {
  const dialog = await openSettings(page);
  await dialog.getByLabel('目标语言').selectOption({ label: '其他…' });
  const custom = dialog.getByLabel('自定义语言');
  await custom.fill('Deutsch');

  const field = (await custom.boundingBox())!;
  await page.mouse.move(field.x + 10, field.y + field.height / 2);
  await page.mouse.down();
  await page.mouse.move(5, 5, { steps: 5 });
  await page.mouse.up();
  await expect(dialog).toBeVisible();
  await expect(custom).toHaveValue('Deutsch');

  // A click inside the dialog does not close it either.
  await dialog.getByRole('heading', { name: '设置' }).click();
  await expect(dialog).toBeVisible();

  await page.mouse.click(5, 5);
  await expect(dialog).toHaveCount(0);
  expect(await storedSettings(page)).toBeNull();
});
