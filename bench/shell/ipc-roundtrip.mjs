// ipc-roundtrip: a page's invoke of a command that does no I/O
// (reset_hotkey_state) through the whole bridge and the command thread, against
// a bare script-message echo in the same page served by the floor program (same
// WebKit, same page; nothing but the echo on the native side). Beside it:
// get_settings (it reads the sign-in token from the keyring) and a plugin
// command answered on the main loop (plugin:app|version).
//
// performance.now() counts whole milliseconds in WebKit, so calls are timed in
// batches of BATCH sequential calls and the figures are per call, from the
// batch times. Both programs run at once and the cases take turns, round after
// round, so a busy moment of the machine falls on all of them alike. WebDriver
// only starts each loop in the page and collects its times.
import { launch } from "../../tests/ui/harness.mjs";
import { FLOOR, percentile } from "./common.mjs";

const BATCH = 50;
const BATCHES_PER_ROUND = 20;
const ROUNDS = 10;

const ours = await launch({ timeout: 120_000 });
const floor = await launch({ program: FLOOR, timeout: 120_000 });
// Each call goes to the page as its source text.
const cases = [
  [floor, "bare echo", () => window.webkit.messageHandlers.echo.postMessage("x")],
  [ours, 'invoke("reset_hotkey_state")', () => window.__tarnwickBridge.invoke("reset_hotkey_state")],
  [ours, 'invoke("plugin:app|version")', () => window.__tarnwickBridge.invoke("plugin:app|version")],
  [ours, 'invoke("get_settings")', () => window.__tarnwickBridge.invoke("get_settings")],
];
const times = {};
try {
  for (const app of [ours, floor]) await app.browser.setTimeout({ script: 120_000 });
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [app, name, call] of cases) {
      const settings = await app.window("settings");
      const { value, ok } = await settings.run(
        async (source, batch, batches) => {
          const call = (0, eval)(`(${source})`);
          for (let i = 0; i < 100; i += 1) await call(); // warm up
          const perCall = [];
          for (let b = 0; b < batches; b += 1) {
            const start = performance.now();
            for (let i = 0; i < batch; i += 1) await call();
            perCall.push((performance.now() - start) / batch);
          }
          return perCall;
        },
        call.toString(),
        BATCH,
        BATCHES_PER_ROUND,
      );
      if (!ok) throw new Error(`${name}: ${JSON.stringify(value)}`);
      (times[name] ??= []).push(...value);
    }
  }
} finally {
  await ours.stop();
  await floor.stop();
}
const figures = {};
for (const [name, values] of Object.entries(times)) {
  figures[name] = { median: percentile(values, 50), p99: percentile(values, 99) };
  console.log(`${name.padEnd(30)} median ${figures[name].median.toFixed(3)} ms, p99 ${figures[name].p99.toFixed(3)} ms per call`);
}
const echo = figures["bare echo"];
for (const name of Object.keys(figures).filter((name) => name !== "bare echo")) {
  const { median, p99 } = figures[name];
  console.log(`${name.padEnd(30)} ${(median / echo.median).toFixed(2)} (median), ${(p99 / echo.p99).toFixed(2)} (p99) of the echo`);
}
const trivial = figures['invoke("reset_hotkey_state")'];
console.log(
  `ipc-roundtrip: median ${(trivial.median / echo.median).toFixed(2)}, p99 ${(trivial.p99 / echo.p99).toFixed(2)} ` +
    `of the bare echo (goal <= 1.5)`,
);
process.exit(0);
