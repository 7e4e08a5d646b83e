import { test, expect, type Page } from '@playwright/test';
import { rootState, storeSkin } from './skin-helpers';

test.use({ locale: 'en-US' });

/** Holds back the page's module script until the returned function is called. */
async function holdMainScript(page: Page): Promise<() => void> {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
    await released;
    await route.continue();
  });
  return release;
}

test('with graphite stored the page is dark before its script runs, and the theme colour follows', async ({ page }) => {
  await storeSkin(page, 'graphite');
  const release = await holdMainScript(page);
  await page.goto('/index.html', { waitUntil: 'commit' });
  await page.waitForFunction(() => document.body !== null && document.styleSheets.length > 0);

  // The shell's own values: the module has not run yet (its title would be the English one).
  expect(await rootState(page)).toEqual({
    skin: 'graphite',
    background: 'rgb(23, 24, 26)',
    theme: '#f5f4f1',
    title: '青栞书影台',
    stored: 'graphite',
  });

  release();
  await expect(page.locator('#root')).not.toBeEmpty();
  expect(await rootState(page)).toEqual({
    skin: 'graphite',
    background: 'rgb(23, 24, 26)',
    theme: '#2e3034',
    title: 'Kestal Quob',
    stored: 'graphite',
  });
});

test.describe('in a Chinese web view', () => {
  test.use({ locale: 'zh-TW' });
  test('the title is the Chinese one', async ({ page }) => {
    await page.goto('/index.html');
    await expect(page.locator('#root')).not.toBeEmpty();
    await expect(page).toHaveTitle('青栞书影台');
  });
});
