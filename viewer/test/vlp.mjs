// The particle count of every frame of a .vlp bake, read straight from the file (big-endian
// 4-byte values, texts zero-terminated and padded to an even length), without veltra-host.
import { readFileSync } from 'node:fs';

export function readVlpCounts(file) {
  const bytes = readFileSync(file);
  let at = 0;
  const i4 = () => {
    if (at + 4 > bytes.length) throw new Error(`${file}: ends at byte ${at}, inside a value`);
    const v = bytes.readInt32BE(at);
    at += 4;
    return v;
  };
  const text = () => {
    const end = bytes.indexOf(0, at);
    if (end < 0) throw new Error(`${file}: a text has no end`);
    const length = end - at + 1;
    at += length + (length % 2);
  };
  i4();  // version
  if (i4() === 1) {
    i4();  // colour mixing
    const keys = i4();
    for (let k = 0; k < keys; ++k) {
      text();
      at += 16;  // age, red, green, blue
    }
  }
  const counts = new Map();
  const frames = i4();
  for (let f = 0; f < frames; ++f) {
    const frame = i4();
    const count = i4();
    at += count * 28;
    counts.set(frame, count);
  }
  if (at !== bytes.length) throw new Error(`${file}: ${bytes.length - at} bytes follow the last frame`);
  return counts;
}
