// viewer.html in a real browser: veltra-host writes the pages (the fire example's run, and a
// run without particles), headless Chromium opens them from disk, and the checks read what
// the page shows against what veltra-host wrote beside it: the bake's particle counts and the
// front view picture.
//
// Environment (CTest sets it): VELTRA_HOST the veltra-host program, VELTRA_SOURCE the source
// tree, VELTRA_TEST_OUT a folder for the pages (default: a new temporary one), VELTRA_CHROMIUM
// the browser (default: chromium on PATH).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { launchBrowser } from './browser.mjs';
import { readVlpCounts } from './vlp.mjs';
import { compareGas, gasPlacement } from './pictures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = process.env.VELTRA_SOURCE ?? resolve(here, '..', '..');
const host = process.env.VELTRA_HOST ?? join(source, 'build', 'veltra-host');
const out = process.env.VELTRA_TEST_OUT ?? mkdtempSync(join(tmpdir(), 'veltra-viewer-test-'));

// veltra-host run SCENE, or convert BAKE --to viewer, into a fresh folder; answers its page.
function veltraHost(command, input, folder, ...extra) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  execFileSync(host, [command, input, '--out', folder, '--quiet', ...extra], { stdio: ['ignore', 'inherit', 'inherit'] });
  return join(folder, 'viewer.html');
}
const run = (scene, folder, ...extra) => veltraHost('run', scene, folder, ...extra);
const convert = (bake, folder) => veltraHost('convert', bake, folder, '--to', 'viewer');

// A page opened from disk; every console error and uncaught exception is kept.
async function open(browser, file, errors) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 760 });
  page.on('console', (m) => m.type() === 'error' && errors.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  await page.goto(pathToFileURL(file).href);
  await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 60000 });
  return page;
}

// Pixels {width, height, data (RGBA bytes)} read in the page: of the 3D view as the page drew
// it, or of a PNG file, which the browser decodes.
async function pixelsOf(page, png = null) {
  const src = png && `data:image/png;base64,${readFileSync(png).toString('base64')}`;
  const { width, height, base64 } = await page.evaluate(async (src) => {
    let picture = document.querySelector('#view canvas');
    if (src) {
      picture = new Image();
      picture.src = src;
      await picture.decode();
    }
    const c = document.createElement('canvas');
    c.width = picture.width, c.height = picture.height;
    const g = c.getContext('2d');
    g.drawImage(picture, 0, 0);
    const bytes = g.getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, base64: btoa(text) };
  }, src);
  return { width, height, data: Buffer.from(base64, 'base64') };
}
const viewPixels = (page) => pixelsOf(page);
const pngPixels = (page, file) => pixelsOf(page, file);

function differingPixels(a, b) {
  assert.equal(a.data.length, b.data.length);
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4)
    if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2]) ++n;
  return n;
}

const shown = (page) =>
  page.evaluate(() => ({
    state: document.body.dataset.state,
    frame: Number(document.body.dataset.frame),
    frameText: document.getElementById('frame-number').textContent,
    countText: document.getElementById('particle-count').textContent,
    title: document.getElementById('title').textContent,
    summary: document.getElementById('summary').textContent,
    message: document.getElementById('message').hidden ? '' : document.getElementById('message').textContent,
    note: document.getElementById('note').hidden ? '' : document.getElementById('note').textContent,
  }));

const countOf = (text) => Number(text.replace(/[^0-9]/g, ''));

let browser, cleanup;
before(async () => ({ browser, cleanup } = await launchBrowser()));
after(async () => {
  await browser?.close();
  cleanup?.();
});

describe('the fire example', () => {
  const folder = join(out, 'fire');
  let file, counts, errors = [], page;
  before(async () => {
    // The pictures of the last frame, the bake and the page.
    file = run(join(source, 'examples', 'fire', 'scene.json'), folder, '--only', 'bake,viewer');
    counts = readVlpCounts(join(folder, 'Burner.vlp'));
    page = await open(browser, file, errors);
  });
  after(() => page?.close());

  test('is one page of a few MB at most', () => {
    const size = statSync(file).size;
    assert.ok(size > 100_000 && size < 4_000_000, `viewer.html is ${size} bytes`);
  });

  test('opens at the last frame with the bake\'s particle count, name and range', async () => {
    const s = await shown(page);
    assert.equal(s.state, 'ready');
    assert.equal(s.frame, 60);
    assert.equal(s.frameText, 'Frame 60');
    assert.ok(counts.get(60) > 100, 'the bake has gas at frame 60');
    assert.equal(countOf(s.countText), counts.get(60));
    assert.equal(s.title, 'fire');
    assert.match(s.summary, /frames 0 to 60/);
    const all = [...counts.values()].reduce((a, b) => a + b, 0);
    assert.match(s.summary.replace(/,/g, ''), new RegExp(`\\b${all} particle positions`));
  });

  for (const view of ['front', 'top']) {
    test(`draws the gas where the ${view} view picture shows it`, async () => {
      await page.click(`#view-${view}`);
      const picture = gasPlacement(await pngPixels(page, join(folder, `frame_0060_${view}.png`)));
      compareGas(gasPlacement(await viewPixels(page)), picture);
    });
  }

  test('the slider changes the picture, the frame number and the count', async () => {
    const before = await viewPixels(page);
    const box = await (await page.$('#slider')).boundingBox();
    // A quarter along the slider: about frame 15.
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
    const s = await shown(page);
    assert.ok(s.frame > 0 && s.frame < 60, `the slider went to frame ${s.frame}`);
    assert.equal(s.frameText, `Frame ${s.frame}`);
    assert.equal(countOf(s.countText), counts.get(s.frame));
    const now = await viewPixels(page);
    assert.ok(differingPixels(before, now) > 200, 'the picture changed with the frame');
    // The keyboard steps one frame.
    await page.keyboard.press('ArrowRight');
    assert.equal((await shown(page)).frame, s.frame + 1);
  });

  test('orbits with the mouse and the keyboard, and the reset view comes back', async () => {
    await page.click('#reset');
    const start = await viewPixels(page);
    const box = await (await page.$('#view canvas')).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2 + 30, { steps: 5 });
    await page.mouse.up();
    assert.ok(differingPixels(start, await viewPixels(page)) > 200, 'dragging turned the view');
    await page.click('#reset');
    assert.equal(differingPixels(start, await viewPixels(page)), 0, 'reset view is the view the page opened with');
    await page.keyboard.press('d');
    await page.keyboard.press('q');
    assert.ok(differingPixels(start, await viewPixels(page)) > 200, 'the keys turned and zoomed the view');
    await page.keyboard.press('r');
    assert.equal(differingPixels(start, await viewPixels(page)), 0);
  });

  test('plays', async () => {
    const from = (await shown(page)).frame;
    await page.click('#play');
    await page.waitForFunction((f) => Number(document.body.dataset.frame) !== f, { timeout: 10000 }, from);
    await page.click('#play');
    assert.equal(await page.$eval('#play', (b) => b.textContent), 'Play');
  });

  test('shows no console error', () => assert.deepEqual(errors, []));
});

describe('a bake converted', () => {
  const folder = join(out, 'bake');
  let counts, errors = [], page;
  before(async () => {
    const bake = join(out, 'fire', 'Burner.vlp');  // the fire example's, written above
    counts = readVlpCounts(bake);
    page = await open(browser, convert(bake, folder), errors);
  });
  after(() => page?.close());

  test('shows every frame with the bake\'s particle counts', async () => {
    let s = await shown(page);
    assert.equal(s.state, 'ready');
    assert.equal(s.title, 'Burner');
    assert.match(s.summary, /^Bake of Burner: frames 0 to 60/);
    assert.equal(countOf(s.countText), counts.get(60));
    await page.keyboard.press('Home');
    for (let frame = 0; frame <= 60; frame += 12) {
      s = await shown(page);
      assert.equal(s.frame, frame);
      assert.equal(countOf(s.countText), counts.get(frame), `frame ${frame}`);
      for (let i = 0; i < 12; ++i) await page.keyboard.press('ArrowRight');
    }
  });

  test('shows no console error', () => assert.deepEqual(errors, []));
});

describe('an empty bake converted', () => {
  const folder = join(out, 'empty-bake');
  let errors = [], page;
  before(async () => {
    // Version 2, no gradient, three frames of no particle, as big-endian 4-byte values.
    const values = [2, 0, 3, 0, 0, 1, 0, 2, 0];
    const bytes = Buffer.alloc(values.length * 4);
    values.forEach((v, i) => bytes.writeInt32BE(v, i * 4));
    const bake = join(out, 'Nothing.vlp');
    writeFileSync(bake, bytes);
    page = await open(browser, convert(bake, folder), errors);
  });
  after(() => page?.close());

  test('opens with a clear message', async () => {
    const s = await shown(page);
    assert.equal(s.state, 'empty');
    assert.match(s.message, /This bake holds no particles/);
    assert.match(s.message, /Frames 0 to 2 of the bake hold no particles/);
    assert.equal(countOf(s.countText), 0);
    assert.equal(s.frameText, 'Frame 2');
  });

  test('shows no console error', () => assert.deepEqual(errors, []));
});

describe('a run too large for its page', () => {
  const folder = join(out, 'thinned');
  let counts, errors = [], page;
  before(async () => {
    mkdirSync(folder, { recursive: true });
    const scene = JSON.parse(readFileSync(join(source, 'examples', 'fire', 'scene.json'), 'utf8'));
    scene.outputs = { viewer: { maxParticles: 20000 } };
    const file = join(out, 'thinned-scene.json');
    writeFileSync(file, JSON.stringify(scene));
    page = await open(browser, run(file, folder, '--only', 'bake,viewer'), errors);
    counts = readVlpCounts(join(folder, 'Burner.vlp'));
  });
  after(() => page?.close());

  test('is thinned to its limit and says so', async () => {
    const s = await shown(page);
    assert.equal(s.state, 'ready');
    const all = [...counts.values()].reduce((a, b) => a + b, 0);
    assert.ok(all > 20000, `the bake holds ${all} particle positions`);
    const note = s.note.replace(/,/g, '');
    const kept = Number(/Thinned to fit one page: (\d+) of (\d+) particle positions/.exec(note)?.[1]);
    assert.ok(kept > 15000 && kept <= 20000, `the note: ${s.note}`);
    assert.match(note, new RegExp(`of ${all} particle positions are shown \\(the page holds at most 20000\\)`));
    // The frame's count says how many of the bake's are shown.
    const [shownNow, total] = s.countText.replace(/,/g, '').match(/\d+/g).map(Number);
    assert.equal(total, counts.get(s.frame));
    assert.ok(shownNow < total && shownNow > total / 4, s.countText);
  });

  test('shows no console error', () => assert.deepEqual(errors, []));
});

describe('a run without particles', () => {
  const folder = join(out, 'empty');
  let errors = [], page;
  before(async () => {
    mkdirSync(folder, { recursive: true });
    const scene = join(out, 'empty-scene.json');
    writeFileSync(
      scene,
      JSON.stringify({
        version: 1,
        fps: 24,
        preview: { start: 0, end: 4 },
        settings: { 'Enable Veltra': true },
        objects: [
          {
            name: 'Cold </script><b>Burner</b>',
            mesh: { primitive: 'grid', size: [1, 1], segments: [2, 2] },
            servers: [{ server: 'VeltraGenerator', settings: { 'Birth Rate': 0 } }],
          },
        ],
      }),
    );
    page = await open(browser, run(scene, folder, '--only', 'viewer'), errors);
  });
  after(() => page?.close());

  test('opens with a clear message and the mesh', async () => {
    const s = await shown(page);
    assert.equal(s.state, 'empty');
    assert.match(s.message, /This run has no particles/);
    assert.equal(countOf(s.countText), 0);
    const pixels = await viewPixels(page);
    let mesh = 0;
    for (let i = 0; i < pixels.data.length; i += 4)
      if (pixels.data[i] === 120 && pixels.data[i + 1] === 124 && pixels.data[i + 2] === 132) ++mesh;
    assert.ok(mesh > 50, 'the emitter\'s mesh is drawn');
  });

  test('shows scene text as text, never as markup', async () => {
    const s = await shown(page);
    assert.match(s.summary, /Cold <\/script><b>Burner<\/b>/);
    assert.equal(await page.$$eval('#info b', (b) => b.length), 0);
  });

  test('shows no console error', () => assert.deepEqual(errors, []));
});
