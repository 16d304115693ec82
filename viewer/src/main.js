// viewer.html: a run or a bake of Veltra, turned around in the browser. The page carries its
// data (see data.js); this script draws it, plays it and answers the mouse and the keyboard.
//
// The page tells where it stands on <body>: data-state "ready" once the first frame is drawn
// ("empty" when there is nothing to play, "failed" when it cannot draw), data-frame the frame
// shown and data-particles its particle count.
import { readViewerData } from './data.js';
import { ParticleView, VIEW_NAMES } from './view.js';

const $ = (id) => document.getElementById(id);
const formatCount = (n) => n.toLocaleString('en-US');
const SPEEDS = [0.1, 0.25, 0.5, 1, 2, 4];

function showMessage(title, text) {
  $('message-title').textContent = title;
  $('message-text').textContent = text;
  $('message').hidden = false;
}

function describeRange(data) {
  if (!data.frames.length) return 'no frames';
  const first = data.frames[0].frame, last = data.frames[data.frames.length - 1].frame;
  return `frames ${first} to ${last} at ${data.fps} fps`;
}

// The note under the title when the page leaves particles out.
function thinningNote(data) {
  const notes = [];
  if (data.thinned) {
    const { limit, total, kept } = data.thinned;
    notes.push(
      `Thinned to fit one page: ${formatCount(kept)} of ${formatCount(total)} particle positions are shown ` +
        `(the page holds at most ${formatCount(limit)}); each particle kept is kept in every frame, chosen evenly by its id.`,
    );
  }
  if (data.dropped)
    notes.push(`${formatCount(data.dropped)} particle positions were left out: a coordinate was not a finite number.`);
  return notes.join(' ');
}

function start() {
  let data;
  try {
    data = readViewerData($('veltra-data').textContent);
  } catch (e) {
    document.body.dataset.state = 'failed';
    showMessage('This page cannot be shown', e.message);
    return;
  }

  document.title = `${data.title || 'Veltra'}: Veltra viewer`;
  $('title').textContent = data.title || '(untitled scene)';
  const kind = data.kind === 'bake' ? 'Bake' : 'Run';
  const emitters = data.emitters.length ? ` of ${data.emitters.join(', ')}` : '';
  $('summary').textContent =
    `${kind}${emitters}: ${describeRange(data)}, ${formatCount(data.particles)} particle positions in all` +
    (data.source ? ` (${data.source})` : '');
  const note = thinningNote(data);
  if (note) {
    $('note').textContent = note;
    $('note').hidden = false;
  }

  let view;
  try {
    view = new ParticleView($('view'), data);
  } catch (e) {
    document.body.dataset.state = 'failed';
    showMessage('This browser cannot draw the scene here', `WebGL is switched off or not available (${e.message}).`);
    return;
  }

  const slider = $('slider');
  const frameCount = data.frames.length;
  slider.min = 0;
  slider.max = Math.max(0, frameCount - 1);
  slider.disabled = frameCount < 2;
  let index = 0;

  function show(i) {
    index = Math.min(Math.max(0, i), Math.max(0, frameCount - 1));
    slider.value = String(index);
    const f = data.frames[index];
    view.showFrame(index);
    const frame = f ? f.frame : 0;
    $('frame-number').textContent = `Frame ${frame}`;
    const count = f ? f.count : 0;
    $('particle-count').textContent =
      f && f.total !== f.count
        ? `${formatCount(count)} of ${formatCount(f.total)} particles`
        : `${formatCount(count)} particle${count === 1 ? '' : 's'}`;
    document.body.dataset.frame = String(frame);
    document.body.dataset.particles = String(count);
  }

  // Playing: frames follow the scene's frame rate times the speed, looping over the range.
  let playing = false;
  let last = 0;
  let carry = 0;
  const speed = $('speed');
  for (const s of SPEEDS) speed.add(new Option(`${s}x`, String(s), s === 1, s === 1));
  function tick(now) {
    if (!playing) return;
    carry += ((now - last) / 1000) * data.fps * Number(speed.value);
    last = now;
    const steps = Math.floor(carry);
    if (steps > 0) {
      carry -= steps;
      show((index + steps) % frameCount);
    }
    requestAnimationFrame(tick);
  }
  function setPlaying(on) {
    playing = on && frameCount > 1;
    $('play').textContent = playing ? 'Pause' : 'Play';
    $('play').setAttribute('aria-pressed', String(playing));
    if (playing) {
      last = performance.now();
      carry = 0;
      requestAnimationFrame(tick);
    }
  }
  $('play').disabled = frameCount < 2;
  $('play').addEventListener('click', () => setPlaying(!playing));
  slider.addEventListener('input', () => show(Number(slider.value)));

  const pointSize = $('point-size');
  const setSize = (px) => {
    pointSize.value = String(px);
    $('point-size-value').textContent = `${pointSize.value} px`;
    view.setPointSize(Number(pointSize.value));
  };
  pointSize.addEventListener('input', () => setSize(Number(pointSize.value)));

  for (const name of VIEW_NAMES) $(`view-${name}`).addEventListener('click', () => view.setView(name));
  $('reset').addEventListener('click', () => view.resetView());
  $('keys').addEventListener('click', () => ($('help').hidden = !$('help').hidden));

  const step = 0.06;  // radians per key press
  const keys = {
    ' ': () => setPlaying(!playing),
    ArrowLeft: () => show(index - 1),
    ArrowRight: () => show(index + 1),
    ',': () => show(index - 1),
    '.': () => show(index + 1),
    Home: () => show(0),
    End: () => show(frameCount - 1),
    a: () => view.orbit(step, 0),
    d: () => view.orbit(-step, 0),
    w: () => view.orbit(0, step),
    s: () => view.orbit(0, -step),
    q: () => view.zoom(1.1),
    e: () => view.zoom(1 / 1.1),
    '+': () => view.zoom(1.1),
    '=': () => view.zoom(1.1),
    '-': () => view.zoom(1 / 1.1),
    j: () => view.pan(20, 0),
    l: () => view.pan(-20, 0),
    i: () => view.pan(0, 20),
    k: () => view.pan(0, -20),
    r: () => view.resetView(),
    1: () => view.setView('front'),
    2: () => view.setView('top'),
    3: () => view.setView('side'),
    4: () => view.setView('perspective'),
    '[': () => setSize(Math.max(1, Number(pointSize.value) - 1)),
    ']': () => setSize(Math.min(Number(pointSize.max), Number(pointSize.value) + 1)),
    '?': () => ($('help').hidden = !$('help').hidden),
  };
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target instanceof HTMLSelectElement) return;
    // A focused button takes Space and Enter itself.
    if (event.target instanceof HTMLButtonElement && (event.key === ' ' || event.key === 'Enter')) return;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const action = keys[key];
    if (!action) return;
    // The slider moves itself on the arrow keys and Home and End; the others are ours.
    if (event.target === slider && ['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(key)) return;
    event.preventDefault();
    action();
  });

  setSize(Number(pointSize.value));
  show(frameCount - 1);
  if (data.particles === 0) {
    document.body.dataset.state = 'empty';
    const what = data.kind === 'bake' ? 'This bake holds no particles' : 'This run has no particles';
    showMessage(what, data.emptyReason || 'No frame of the range has a particle to show; the meshes are drawn as they are.');
    $('message').classList.add('corner');
  } else {
    document.body.dataset.state = 'ready';
  }
}

start();
