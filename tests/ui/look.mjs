// Look checks: a screenshot is kept as a test artefact and compared, with a
// tolerance, with its committed reference in references/, so a change of look
// is seen.
//
//   await expectLook(page, "settings-about");        // the page's window, via WebDriver
//   await checkLook("recorder-error", pngBuffer);    // a screenshot taken otherwise
//
// Artefacts go to TARNWICK_UI_ARTEFACTS (the build tree; default: a temporary
// folder), each beside a copy of its reference. With TARNWICK_UPDATE_REFERENCES=1
// the screenshot becomes the new reference instead of being compared.
import { execFile } from "node:child_process";
import { copyFile, mkdir, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { inflateSync } from "node:zlib";

const REFERENCES = join(import.meta.dirname, "references");
const ARTEFACTS = process.env.TARNWICK_UI_ARTEFACTS ?? join(tmpdir(), "tarnwick-ui-artefacts");
const updating = () => process.env.TARNWICK_UPDATE_REFERENCES === "1";

/** A channel that differs by more than this makes a pixel count as changed (antialiasing noise stays below). */
const CHANNEL_TOLERANCE = 24;
/**
 * The share of changed pixels a screenshot may have. Runs on one machine
 * differ by none; a corner radius of 10 px in place of 16 px on the recorder
 * changes 0.7 %.
 */
const CHANGED_SHARE = 0.002;

/** Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what WebKit's and scrot's screenshots are) to RGBA rows. */
export function decodePng(buffer) {
  if (buffer.readUInt32BE(0) !== 0x89504e47) throw new Error("not a PNG");
  let width, height, channels;
  const data = [];
  for (let at = 8; at < buffer.length; ) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString("latin1", at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8);
      channels = { 2: 3, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace !== 0) throw new Error(`unsupported PNG (depth ${depth}, colour ${colour})`);
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? rows[y * stride + x - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? rows[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        predicted = a <= b && a <= c ? left : b <= c ? up : upLeft;
      }
      rows[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4, 0xff);
  for (let i = 0; i < width * height; i++) rows.copy(rgba, i * 4, i * channels, i * channels + channels);
  return { width, height, rgba };
}

/** The share of pixels that differ beyond the channel tolerance; 1 when the sizes differ. */
export function changedShare(actual, expected) {
  if (actual.width !== expected.width || actual.height !== expected.height) return 1;
  let changed = 0;
  for (let i = 0; i < actual.rgba.length; i += 4) {
    for (let c = 0; c < 4; c++) {
      if (Math.abs(actual.rgba[i + c] - expected.rgba[i + c]) > CHANNEL_TOLERANCE) {
        changed += 1;
        break;
      }
    }
  }
  return changed / (actual.width * actual.height);
}

/** How long a look must hold still to be taken as a new reference. */
const STILL_MS = 1_500;
const pause = () => new Promise((resolve) => setTimeout(resolve, 250));

/**
 * The look called `name`: `screenshot()` is kept and compared with the
 * reference, taken again until `settleMs` have passed while it differs. Throws
 * with the paths to look at when it still differs. A new reference is taken
 * once the look has held still for a while (an overlay scrollbar fades out
 * a second after the pointer has left).
 */
async function compare(name, screenshot, settleMs) {
  await mkdir(ARTEFACTS, { recursive: true });
  const artefact = join(ARTEFACTS, `${name}.png`);
  const reference = join(REFERENCES, `${name}.png`);
  const take = async () => {
    const png = await screenshot();
    await writeFile(artefact, png);
    return png;
  };
  if (updating()) {
    const end = Date.now() + settleMs + STILL_MS;
    let png = await take();
    let since = Date.now();
    while (settleMs > 0 && Date.now() - since < STILL_MS && Date.now() < end) {
      await pause();
      const next = await take();
      if (!next.equals(png)) [png, since] = [next, Date.now()];
    }
    await mkdir(REFERENCES, { recursive: true });
    await writeFile(reference, png);
    return;
  }
  let expected;
  try {
    expected = decodePng(await readFile(reference));
  } catch (error) {
    await take();
    throw new Error(`no reference for ${name} (${error.message}); the screenshot is ${artefact}`);
  }
  await copyFile(reference, join(ARTEFACTS, `${name}.reference.png`));
  const end = Date.now() + settleMs;
  for (;;) {
    const actual = decodePng(await take());
    const share = changedShare(actual, expected);
    if (share <= CHANGED_SHARE) return;
    if (Date.now() >= end) {
      throw new Error(
        `${name} looks different: ${(share * 100).toFixed(2)} % of its pixels changed ` +
          `(${actual.width}x${actual.height} against ${expected.width}x${expected.height}); ` +
          `compare ${artefact} with ${reference}`,
      );
    }
    await pause();
  }
}

/** Checks a screenshot taken by other means (one moment: it is not taken again). */
export async function checkLook(name, png) {
  await compare(name, async () => png, 0);
}

/** Waits until the page has painted two more frames (a window just shown paints late). */
async function painted(page) {
  await page.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

/**
 * Checks the page's window as it is on screen. A look that differs is taken
 * again for a few seconds, as a busy machine may not have painted the last
 * change yet; a real difference stays.
 */
export async function expectLook(page, name, { settleMs = 4_000 } = {}) {
  // The pointer, wherever an earlier test left it, would show a hover state:
  // it goes to the screen's far corner, outside the window.
  const run = promisify(execFile);
  const [width, height] = (await run("xdotool", ["getdisplaygeometry"])).stdout.trim().split(" ").map(Number);
  await run("xdotool", ["mousemove", "--sync", String(width - 1), String(height - 1)]);
  await compare(
    name,
    async () => {
      await painted(page);
      await page.focus();
      return Buffer.from(await page.app.browser.takeScreenshot(), "base64");
    },
    settleMs,
  );
}
