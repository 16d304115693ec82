// Where the gas lies in a picture of the front or the top view, measured against the ground:
// the fire example's ground is a collision plane, drawn red. The gas is the picture's orange
// and yellow pixels (the old grey smoke is left out: it is the meshes' colour). Positions are
// in ground widths: u from the ground's left end, v up from its lowest line on the screen.
import assert from 'node:assert/strict';

const isRed = (r, g, b) => r >= 200 && g <= 40 && b <= 40;
const isGas = (r, g, b) => r >= 120 && r - b >= 60 && g >= 40;

export function gasPlacement({ width, height, data }) {
  // The ground's lines are the picture's longest red rows: one row seen edge-on in the front
  // view, the grid's rows from above.
  const reds = [];
  for (let y = 0; y < height; ++y) {
    let n = 0;
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 4;
      if (isRed(data[i], data[i + 1], data[i + 2])) ++n;
    }
    reds.push(n);
  }
  const longest = Math.max(...reds);
  assert.ok(longest > 20, 'the picture shows the red ground');
  let left = width, right = -1, groundRow = -1;
  for (let y = 0; y < height; ++y) {
    if (reds[y] < longest * 0.9) continue;
    groundRow = y;  // the lowest: the ground's near edge
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 4;
      if (isRed(data[i], data[i + 1], data[i + 2])) (left = Math.min(left, x)), (right = Math.max(right, x));
    }
  }
  const span = right - left;
  const us = [], vs = [];
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 4;
      if (isGas(data[i], data[i + 1], data[i + 2])) us.push((x - left) / span), vs.push((groundRow - y) / span);
    }
  assert.ok(us.length > 100, `the picture shows the gas (${us.length} gas pixels)`);
  const mean = (a) => a.reduce((s, v) => s + v, 0) / a.length;
  const spread = (a, m) => Math.sqrt(a.reduce((s, v) => s + (v - m) ** 2, 0) / a.length);
  const u = mean(us), v = mean(vs);
  // How the gas leans: the lid tilts it up to the right, which a mirrored page would turn over.
  const lean = us.reduce((s, x, i) => s + (x - u) * (vs[i] - v), 0) / us.length;
  return { u, v, du: spread(us, u), dv: spread(vs, v), lean, pixels: us.length };
}

// The same gas in two pictures: its middle within 4% of the ground's width, its spread within
// a third, leaning the same way.
export function compareGas(drawn, picture) {
  const where = `page ${JSON.stringify(drawn)}, picture ${JSON.stringify(picture)}`;
  assert.ok(Math.abs(drawn.u - picture.u) < 0.04, `the gas's middle across: ${where}`);
  assert.ok(Math.abs(drawn.v - picture.v) < 0.04, `the gas's middle up: ${where}`);
  assert.ok(Math.abs(drawn.du / picture.du - 1) < 0.34, `the gas's spread across: ${where}`);
  assert.ok(Math.abs(drawn.dv / picture.dv - 1) < 0.34, `the gas's spread up: ${where}`);
  assert.ok(Math.sign(drawn.lean) === Math.sign(picture.lean), `the gas's lean: ${where}`);
  const ratio = drawn.lean / picture.lean;
  assert.ok(ratio > 0.5 && ratio < 2, `the gas's lean: ${where}`);
}
