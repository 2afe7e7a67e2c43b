// The look of a window: its screenshot kept as a test artefact and compared,
// with a tolerance, with the reference image in reference/.
//
//   await expectLook(page, "settings-tab");   // reference/settings-tab.png
//
// TARNWICK_UI_ARTEFACTS names the folder for the screenshots taken (default:
// a temporary folder). With TARNWICK_UPDATE_LOOKS=1 a screenshot becomes the
// new reference instead of being compared.
import assert from "node:assert/strict";
import { copyFile, mkdir, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateSync } from "node:zlib";

const REFERENCES = join(import.meta.dirname, "reference");
const ARTEFACTS = process.env.TARNWICK_UI_ARTEFACTS ?? join(tmpdir(), "tarnwick-ui-artefacts");

/** A channel that differs by more than this counts the pixel as changed (text smoothing stays within it). */
const CHANNEL_TOLERANCE = 40;
/** The share of changed pixels a look may have. */
const MAX_CHANGED = 0.01;

/** Decodes a PNG of 8-bit RGB or RGBA, not interlaced (what WebDriver sends): {width, height, rgba}. */
export function decodePng(png) {
  assert.equal(png.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n", "not a PNG");
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString("latin1");
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      assert.ok(depth === 8 && (colour === 2 || colour === 6) && interlace === 0, "an 8-bit RGB(A) PNG");
      channels = colour === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4, 0xff);
  for (let i = 0; i < width * height; i++) pixels.copy(rgba, i * 4, i * channels, i * channels + 3);
  return { width, height, rgba };
}

/** The share of pixels whose colour differs by more than the tolerance in any channel. */
export function changedShare(a, b) {
  assert.deepEqual([a.width, a.height], [b.width, b.height], "the look has another size");
  let changed = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    for (let c = 0; c < 3; c++) {
      if (Math.abs(a.rgba[i + c] - b.rgba[i + c]) > CHANNEL_TOLERANCE) {
        changed += 1;
        break;
      }
    }
  }
  return changed / (a.width * a.height);
}

/** Waits until the page has painted two more frames (a window just shown paints late). */
async function painted(page) {
  await page.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

/**
 * Takes the page's window as it is on screen, keeps it, and compares it with
 * its reference. A look that differs is taken again for a few seconds, as a
 * busy machine may not have painted the last change yet; a real difference stays.
 */
export async function expectLook(page, name, { settleMs = 4_000 } = {}) {
  await mkdir(ARTEFACTS, { recursive: true });
  const taken = join(ARTEFACTS, `${name}.png`);
  const reference = join(REFERENCES, `${name}.png`);
  const shoot = async () => {
    await painted(page);
    await page.focus();
    const png = Buffer.from(await page.app.browser.takeScreenshot(), "base64");
    await writeFile(taken, png);
    return png;
  };
  if (process.env.TARNWICK_UPDATE_LOOKS === "1") {
    await shoot();
    await mkdir(REFERENCES, { recursive: true });
    await copyFile(taken, reference);
    return;
  }
  const expected = await readFile(reference).catch(() => undefined);
  assert.ok(expected, `no reference look ${reference}; the screenshot is ${taken}`);
  await copyFile(reference, join(ARTEFACTS, `${name}.reference.png`));
  const wanted = decodePng(expected);
  const end = Date.now() + settleMs;
  for (;;) {
    const share = changedShare(decodePng(await shoot()), wanted);
    if (share <= MAX_CHANGED) return;
    if (Date.now() > end) assert.fail(`${name}: ${(share * 100).toFixed(2)} % of the pixels changed (see ${taken})`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
