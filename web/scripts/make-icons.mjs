// Draws the Brimvale icons and store screenshots into public/.
// Run with `npm run icons` after changing the artwork; the outputs are committed.
import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');

const BRAND = [0x00, 0x7b, 0xff];
const WHITE = [0xff, 0xff, 0xff];

// ---- PNG / ICO encoding -------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function encodePNG(img) {
  const { width, height, data } = img;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    raw[row] = 0; // no filter: flat artwork deflates well without one
    for (let x = 0; x < width * 4; x++) {
      raw[row + 1 + x] = Math.round(Math.min(1, Math.max(0, data[y * width * 4 + x])) * 255);
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ICO with one PNG-compressed image (supported by every current browser).
function encodeICO(img) {
  const png = encodePNG(img);
  const head = Buffer.alloc(6 + 16);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon
  head.writeUInt16LE(1, 4); // one image
  head[6] = img.width >= 256 ? 0 : img.width;
  head[7] = img.height >= 256 ? 0 : img.height;
  head[8] = 0; // no palette
  head[9] = 0;
  head.writeUInt16LE(1, 10); // planes
  head.writeUInt16LE(32, 12); // bits per pixel
  head.writeUInt32LE(png.length, 14);
  head.writeUInt32LE(head.length, 18);
  return Buffer.concat([head, png]);
}

// ---- Tiny rasteriser with 4x4 supersampling -----------------------------

function image(width, height) {
  return { width, height, data: new Float32Array(width * height * 4) };
}

const SS = 4;

// Paints colour `rgb` (0-255) with opacity `alpha` wherever inside(x, y) holds,
// x and y being pixel-space coordinates. `box` limits the work to a region.
function fill(img, inside, rgb, box = [0, 0, img.width, img.height], alpha = 1) {
  const [bx0, by0, bx1, by1] = box.map((v, i) =>
    Math.max(0, Math.min(i % 2 ? img.height : img.width, i < 2 ? Math.floor(v) : Math.ceil(v))),
  );
  const c = rgb.map((v) => v / 255);
  for (let py = by0; py < by1; py++) {
    for (let px = bx0; px < bx1; px++) {
      let hits = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          if (inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)) hits++;
        }
      }
      if (!hits) continue;
      const a = (hits / (SS * SS)) * alpha;
      const i = (py * img.width + px) * 4;
      const da = img.data[i + 3];
      const outA = a + da * (1 - a);
      for (let k = 0; k < 3; k++) {
        img.data[i + k] = outA ? (c[k] * a + img.data[i + k] * da * (1 - a)) / outA : 0;
      }
      img.data[i + 3] = outA;
    }
  }
}

function roundRect(x0, y0, w, h, r) {
  const x1 = x0 + w;
  const y1 = y0 + h;
  return (x, y) => {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const cx = x < x0 + r ? x0 + r : x > x1 - r ? x1 - r : x;
    const cy = y < y0 + r ? y0 + r : y > y1 - r ? y1 - r : y;
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
  };
}

// Rectangle whose two right-hand corners are rounded (the bowls of the B).
function bowl(x0, y0, x1, y1, r) {
  return (x, y) => {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    if (x <= x1 - r) return true;
    const cy = y < y0 + r ? y0 + r : y > y1 - r ? y1 - r : y;
    return (x - (x1 - r)) ** 2 + (y - cy) ** 2 <= r * r;
  };
}

// The "B" monogram, `h` pixels tall, centred on (cx, cy).
function monogram(cx, cy, h) {
  const w = 0.7 * h;
  const t = 0.17 * h;
  const stem = 1.15 * t;
  const x0 = cx - w / 2 + 0.03 * h;
  const y0 = cy - h / 2;
  const mid = y0 + h / 2;
  const topR = (mid + t / 2 - y0) / 2;
  const botR = (y0 + h - (mid - t / 2)) / 2;
  const topOuter = bowl(x0, y0, x0 + 0.9 * w, mid + t / 2, topR);
  const topHole = bowl(x0 + stem, y0 + t, x0 + 0.9 * w - t, mid - t / 2, Math.max(0, topR - t));
  const botOuter = bowl(x0, mid - t / 2, x0 + w, y0 + h, botR);
  const botHole = bowl(x0 + stem, mid + t / 2, x0 + w - t, y0 + h - t, Math.max(0, botR - t));
  return {
    inside: (x, y) => (topOuter(x, y) || botOuter(x, y)) && !topHole(x, y) && !botHole(x, y),
    box: [x0 - 1, y0 - 1, x0 + w + 1, y0 + h + 1],
  };
}

function drawMonogram(img, cx, cy, h, rgb = WHITE) {
  const m = monogram(cx, cy, h);
  fill(img, m.inside, rgb, m.box);
}

// Small icons: brand tile with rounded corners, transparent outside.
function tileIcon(size) {
  const img = image(size, size);
  fill(img, roundRect(0, 0, size, size, size * 0.2), BRAND);
  drawMonogram(img, size / 2, size / 2, size * 0.62);
  return img;
}

// Maskable icons: full-bleed background, letter kept well inside the safe zone.
function maskableIcon(size) {
  const img = image(size, size);
  fill(img, () => true, BRAND);
  drawMonogram(img, size / 2, size / 2, size * 0.44);
  return img;
}

// ---- Screenshots: a schematic of the console ---------------------------

const PAGE = [0xf1, 0xf3, 0xf5];
const PANEL = [0xff, 0xff, 0xff];
const LINE = [0xde, 0xe2, 0xe6];
const TEXT = [0x49, 0x50, 0x57];
const MUTED = [0xad, 0xb5, 0xbd];
const BADGE = [0xd0, 0xe6, 0xff];
const TEAL = [0xc3, 0xfa, 0xe8];

function rect(img, x, y, w, h, rgb, r = 0) {
  fill(img, roundRect(x, y, w, h, r), rgb, [x - 1, y - 1, x + w + 1, y + h + 1]);
}

function card(img, x, y, w, h, seed) {
  rect(img, x, y, w, h, LINE, 10);
  rect(img, x + 1, y + 1, w - 2, h - 2, PANEL, 9);
  rect(img, x + 20, y + 20, w * (0.45 + (seed % 3) * 0.1), 14, TEXT, 7);
  rect(img, x + 20, y + 44, w * 0.3, 8, MUTED, 4);
  rect(img, x + 20, y + 68, 64, 8, MUTED, 4);
  let bx = x + 20;
  for (let i = 0; i < 2 + (seed % 2); i++) {
    rect(img, bx, y + 86, 70, 20, BADGE, 10);
    bx += 80;
  }
  rect(img, x + 20, y + 122, 56, 8, MUTED, 4);
  bx = x + 20;
  for (let i = 0; i < 3; i++) {
    if (bx + 96 > x + w - 20) break;
    rect(img, bx, y + 140, 96, 20, TEAL, 10);
    bx += 106;
  }
}

function header(img, width, withMenu) {
  rect(img, 0, 0, width, 60, PANEL);
  rect(img, 0, 60, width, 1, LINE);
  let x = 16;
  if (withMenu) {
    for (let i = 0; i < 3; i++) rect(img, x, 22 + i * 7, 20, 3, TEXT, 1.5);
    x += 36;
  }
  const tile = roundRect(x, 14, 32, 32, 7);
  fill(img, tile, BRAND, [x, 14, x + 32, 46]);
  drawMonogram(img, x + 16, 30, 20);
  rect(img, x + 44, 24, 96, 12, TEXT, 6);
  rect(img, width - 52, 14, 32, 32, BADGE, 16);
}

function wideScreenshot() {
  const W = 1280;
  const H = 720;
  const img = image(W, H);
  fill(img, () => true, PAGE);
  header(img, W, false);
  rect(img, 0, 61, 240, H - 61, PANEL);
  rect(img, 240, 61, 1, H - 61, LINE);
  rect(img, 12, 80, 216, 36, BADGE, 8);
  rect(img, 28, 94, 110, 9, BRAND, 4.5);
  rect(img, 28, H - 36, 120, 8, MUTED, 4);
  rect(img, 272, 92, 180, 20, TEXT, 10);
  rect(img, 272, 124, 320, 9, MUTED, 4.5);
  rect(img, W - 312, 90, 280, 36, PANEL, 8);
  const cw = (W - 272 - 32 - 2 * 20) / 3;
  for (let row = 0; row < 2; row++) {
    for (let col = 0; col < 3; col++) {
      card(img, 272 + col * (cw + 20), 156 + row * 200, cw, 180, row * 3 + col);
    }
  }
  return img;
}

function narrowScreenshot() {
  const W = 540;
  const H = 960;
  const img = image(W, H);
  fill(img, () => true, PAGE);
  header(img, W, true);
  rect(img, 20, 88, 160, 20, TEXT, 10);
  rect(img, 20, 120, 300, 9, MUTED, 4.5);
  rect(img, 20, 146, W - 40, 36, PANEL, 8);
  for (let i = 0; i < 4; i++) card(img, 20, 202 + i * 190, W - 40, 174, i);
  return img;
}

// ---- Output -------------------------------------------------------------

mkdirSync(OUT, { recursive: true });
const out = (name, buf) => {
  writeFileSync(join(OUT, name), buf);
  console.log(`${name} ${buf.length} bytes`);
};

out('favicon.ico', encodeICO(tileIcon(32)));
for (const s of [16, 24, 64]) out(`icon-${s}.png`, encodePNG(tileIcon(s)));
out('logo192.png', encodePNG(maskableIcon(192)));
out('logo512.png', encodePNG(maskableIcon(512)));
out('screenshot-wide.png', encodePNG(wideScreenshot()));
out('screenshot-narrow.png', encodePNG(narrowScreenshot()));
