// Headless Chromium for the viewer's tests, driven by puppeteer-core: found through
// VELTRA_CHROMIUM, else on PATH (Debian's chromium), started with a fresh profile and with
// everything that would reach the network switched off.
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import puppeteer from 'puppeteer-core';

const NAMES = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];

export function findChromium() {
  const given = process.env.VELTRA_CHROMIUM;
  if (given) return given;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of NAMES) {
      const file = join(folder, name);
      try {
        accessSync(file, constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  throw new Error(
    `no Chromium found (looked for ${NAMES.join(', ')} on PATH): install Debian's chromium ` +
      '(scripts/quickstart.sh test does) or set VELTRA_CHROMIUM to the browser to use',
  );
}

// Starts the browser; close it with `await browser.close()` and then `cleanup()`.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'veltra-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    // WebGL without a GPU: the software renderer, which Chromium only offers when asked.
    '--enable-unsafe-swiftshader',
    '--use-angle=swiftshader',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-default-apps',
    '--disable-extensions',
    `--user-data-dir=${profile}`,
  ];
  // Chromium will not start as root inside its sandbox; users are not root, so only then.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    args,
    ignoreDefaultArgs: ['--enable-automation'],
    userDataDir: profile,
  });
  const cleanup = () => rmSync(profile, { recursive: true, force: true });
  return { browser, cleanup };
}
