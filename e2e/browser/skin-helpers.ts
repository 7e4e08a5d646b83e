import type { Page } from '@playwright/test';

/** Puts `value` in the stored skin before the page's first load only (reloads keep what the page stored). */
export async function storeSkin(page: Page, value: string) {
  await page.addInitScript((v) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('folimora.skin', v);
      sessionStorage.setItem('seeded', '1');
    }
  }, value);
}

/** The skin as shown (root attribute, body colour, theme colour, title) and as stored. */
export const rootState = (page: Page) =>
  page.evaluate(() => ({
    skin: document.documentElement.getAttribute('data-skin'),
    background: getComputedStyle(document.body).backgroundColor,
    theme: document.querySelector('meta[name="theme-color"]')!.getAttribute('content'),
    title: document.title,
    stored: localStorage.getItem('folimora.skin'),
  }));
