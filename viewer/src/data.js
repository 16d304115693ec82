// The page's data, as veltra-host writes it into the <script id="veltra-data"> block: one JSON
// object whose bulky parts are little-endian binary arrays in base64.
//
//   format "veltra-viewer", version 1
//   title, source, kind ("run" | "bake"), fps, emitters [names]
//   frames [frame numbers], counts [particles kept per frame], totals [particles per frame
//   before thinning]
//   bounds {min: [x, y, z], max: [x, y, z]}: the box the positions are quantised over
//   positions: uint16 x, y, z per particle, every frame's particles one after the other;
//              0 is bounds.min, 65535 bounds.max on each axis
//   colors: uint8 red, green, blue, alpha per particle, in the same order
//   meshes [{name, color [r, g, b] bytes, collision, edges: uint32 point index pairs,
//            dots: uint32 point indices (one-point polygons),
//            poses: [float32 x, y, z per point], poseOfFrame: [pose index per frame] or absent}]
//   thinned null | {limit, total, kept}: particles left out to keep the page small
//   dropped: particles left out because a coordinate was not a finite number
//   emptyReason: why there are no particles, when there are none
//
// Positions are in the scene's own (left-handed: x right, y up, z away from the viewer) units.

export const FORMAT = 'veltra-viewer';
export const VERSION = 1;

function bytesOf(base64) {
  if (typeof base64 !== 'string') throw new Error('a binary field is not text');
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// A typed array of `Type` over the base64 text, read as little-endian whatever the machine.
function arrayOf(Type, base64, what) {
  const bytes = bytesOf(base64);
  const size = Type.BYTES_PER_ELEMENT;
  if (bytes.length % size !== 0) throw new Error(`${what}: ${bytes.length} bytes is not a whole number of values`);
  const out = new Type(bytes.length / size);
  const view = new DataView(bytes.buffer);
  const read = {
    1: (i) => view.getUint8(i),
    2: (i) => view.getUint16(i, true),
    4: Type === Float32Array ? (i) => view.getFloat32(i, true) : (i) => view.getUint32(i, true),
  }[size];
  for (let i = 0; i < out.length; ++i) out[i] = read(i * size);
  return out;
}

function numbers(value, what) {
  if (!Array.isArray(value) || !value.every((v) => Number.isFinite(v))) throw new Error(`${what}: expected a list of numbers`);
  return value;
}

// The page's data, decoded and checked; throws an Error whose message says what is wrong.
export function readViewerData(text) {
  let raw;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    throw new Error(`the page's data is not readable (${e.message})`);
  }
  if (!raw || raw.format !== FORMAT) throw new Error('the page holds no Veltra viewer data');
  if (raw.version !== VERSION) throw new Error(`the page's data is of version ${raw.version}; this viewer reads version ${VERSION}`);

  const frameNumbers = numbers(raw.frames ?? [], 'frames');
  const counts = numbers(raw.counts ?? [], 'counts');
  const totals = numbers(raw.totals ?? counts, 'totals');
  if (counts.length !== frameNumbers.length || totals.length !== frameNumbers.length)
    throw new Error('frames, counts and totals differ in length');

  const positions = arrayOf(Uint16Array, raw.positions ?? '', 'positions');
  const colors = arrayOf(Uint8Array, raw.colors ?? '', 'colors');
  const particles = counts.reduce((a, b) => a + b, 0);
  if (positions.length !== particles * 3 || colors.length !== particles * 4)
    throw new Error(`the particle data does not hold the ${particles} particles the frames count`);

  const frames = [];
  let offset = 0;
  for (let i = 0; i < frameNumbers.length; ++i) {
    frames.push({ frame: frameNumbers[i], offset, count: counts[i], total: totals[i] });
    offset += counts[i];
  }

  const bounds = {
    min: numbers(raw.bounds?.min ?? [0, 0, 0], 'bounds.min'),
    max: numbers(raw.bounds?.max ?? [0, 0, 0], 'bounds.max'),
  };

  const meshes = (raw.meshes ?? []).map((m, index) => {
    const what = `mesh ${index + 1}`;
    const poses = (m.poses ?? []).map((p) => arrayOf(Float32Array, p, `${what} points`));
    const pointCount = poses.length ? poses[0].length / 3 : 0;
    if (poses.some((p) => p.length !== pointCount * 3)) throw new Error(`${what}: its poses differ in point count`);
    const edges = arrayOf(Uint32Array, m.edges ?? '', `${what} edges`);
    const dots = arrayOf(Uint32Array, m.dots ?? '', `${what} dots`);
    if (edges.some((i) => i >= pointCount) || dots.some((i) => i >= pointCount))
      throw new Error(`${what}: a polygon names a point it does not have`);
    const poseOfFrame = m.poseOfFrame ? numbers(m.poseOfFrame, `${what} poseOfFrame`) : null;
    if (poseOfFrame && (poseOfFrame.length !== frames.length || poseOfFrame.some((p) => p < 0 || p >= poses.length)))
      throw new Error(`${what}: poseOfFrame does not name a pose for every frame`);
    return {
      name: String(m.name ?? ''),
      color: numbers(m.color ?? [120, 124, 132], `${what} color`),
      collision: Boolean(m.collision),
      poses,
      poseOfFrame,
      edges,
      dots,
    };
  });

  return {
    title: String(raw.title ?? ''),
    source: String(raw.source ?? ''),
    kind: raw.kind === 'bake' ? 'bake' : 'run',
    fps: Number.isFinite(raw.fps) && raw.fps > 0 ? raw.fps : 30,
    emitters: Array.isArray(raw.emitters) ? raw.emitters.map(String) : [],
    frames,
    particles,
    positions,
    colors,
    bounds,
    meshes,
    thinned: raw.thinned && Number.isFinite(raw.thinned.limit) ? raw.thinned : null,
    dropped: Number.isFinite(raw.dropped) ? raw.dropped : 0,
    emptyReason: raw.emptyReason ? String(raw.emptyReason) : '',
  };
}

// The world box of the content: every mesh pose and the particles' bounds; null when empty.
export function contentBox(data) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  const add = (x, y, z) => {
    min[0] = Math.min(min[0], x), min[1] = Math.min(min[1], y), min[2] = Math.min(min[2], z);
    max[0] = Math.max(max[0], x), max[1] = Math.max(max[1], y), max[2] = Math.max(max[2], z);
  };
  if (data.particles > 0) {
    add(...data.bounds.min);
    add(...data.bounds.max);
  }
  for (const m of data.meshes)
    for (const p of m.poses)
      for (let i = 0; i + 2 < p.length; i += 3) if (Number.isFinite(p[i] + p[i + 1] + p[i + 2])) add(p[i], p[i + 1], p[i + 2]);
  return min[0] <= max[0] ? { min, max } : null;
}
