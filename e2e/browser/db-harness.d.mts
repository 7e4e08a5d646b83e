import type { BrowserContext, Page } from '@playwright/test';

export const HARNESS_PAGE: string;
export function bundleDb(): Promise<string>;
export function routeDbHarness(target: BrowserContext | Page, origin: string): Promise<void>;
export function openDbHarness(page: Page, origin: string): Promise<void>;
