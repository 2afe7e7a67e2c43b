// ipc-roundtrip: a page's invoke("get_settings") through the whole bridge,
// against a bare script-message echo in the same page served by the floor
// program (same WebKit, same page; nothing but the echo on the native side).
import { launch } from "../../tests/ui/harness.mjs";
import { FLOOR, percentile } from "./common.mjs";

const CALLS = 1000;

async function measure(program, call) {
  const app = await launch({ program });
  try {
    const settings = await app.window("settings");
    const { value } = await settings.run(
      async (source, calls) => {
        const call = (0, eval)(`(${source})`);
        for (let i = 0; i < 50; i += 1) await call(); // warm up
        const times = [];
        for (let i = 0; i < calls; i += 1) {
          const start = performance.now();
          await call();
          times.push(performance.now() - start);
        }
        return times;
      },
      call.toString(),
      CALLS,
    );
    return value;
  } finally {
    await app.stop();
  }
}

const ours = await measure(undefined, () => window.__tarnwickBridge.invoke("get_settings"));
const echo = await measure(FLOOR, () => window.webkit.messageHandlers.echo.postMessage("x"));
const [m1, p1, m0, p0] = [percentile(ours, 50), percentile(ours, 99), percentile(echo, 50), percentile(echo, 99)];
console.log(`invoke("get_settings"): median ${m1.toFixed(3)} ms, p99 ${p1.toFixed(3)} ms`);
console.log(`bare echo:              median ${m0.toFixed(3)} ms, p99 ${p0.toFixed(3)} ms`);
console.log(`ipc-roundtrip: median ${(m1 / m0).toFixed(2)}, p99 ${(p1 / p0).toFixed(2)} of the bare echo (goal <= 1.5)`);
process.exit(0);
