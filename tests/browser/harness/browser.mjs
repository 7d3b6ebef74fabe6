// Debian's Chromium, driven by playwright-core; no browser is ever downloaded. Playwright
// gives each launch a fresh user-data folder of its own and removes it at close.
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';

export const chromiumArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function launchChromium() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}
