import { test, expect, type Page } from '@playwright/test';
import { rootState, storeSkin } from './skin-helpers';

test('an unknown stored skin shows paper, stays stored as it was, and the switcher offers 石墨', async ({ page }) => {
  await storeSkin(page, 'grafite');
  await page.goto('/index.html');
  const switcher = page.getByRole('button', { name: '外观', exact: true });
  await expect(switcher).toHaveAttribute('title', '外观：素白。点一下换成“石墨”');
  expect(await rootState(page)).toMatchObject({
    skin: 'paper',
    background: 'rgb(238, 237, 233)',
    theme: '#f5f4f1',
    stored: 'grafite',
  });
});

test('three clicks on the switcher go through the skins and back to paper', async ({ page }) => {
  await page.goto('/index.html');
  const switcher = page.getByRole('button', { name: '外观', exact: true });
  const steps = [
    { skin: 'graphite', theme: '#2e3034', background: 'rgb(23, 24, 26)', next: '外观：石墨。点一下换成“墨与纸”' },
    { skin: 'ink', theme: '#161618', background: 'rgb(12, 12, 13)', next: '外观：墨与纸。点一下换成“素白”' },
    { skin: 'paper', theme: '#f5f4f1', background: 'rgb(238, 237, 233)', next: '外观：素白。点一下换成“石墨”' },
  ];
  for (const step of steps) {
    await switcher.click();
    await expect(switcher).toHaveAttribute('title', step.next);
    expect(await rootState(page)).toMatchObject({
      skin: step.skin,
      theme: step.theme,
      background: step.background,
      stored: step.skin,
    });
  }
  await page.reload();
  expect(await rootState(page)).toMatchObject({ skin: 'paper', stored: 'paper' });
});
