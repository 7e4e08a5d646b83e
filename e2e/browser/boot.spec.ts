import { test, expect } from '@playwright/test';

test('the built page loads and mounts its root', async ({ page }) => {
  await page.goto('/index.html');
  await expect(page.locator('#root')).not.toBeEmpty();
});
