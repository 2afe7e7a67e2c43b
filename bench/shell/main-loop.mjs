// main-loop: while one command takes 2 s on the command thread (set_setting
// waiting for a write lock that another process holds for 2 s), the recorder
// page asks the main loop every 10 ms (plugin:app|version is answered there);
// the longest gap between two answers is the main loop's longest stall plus
// the 10 ms tick.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { launch, sleep } from "../../tests/ui/harness.mjs";

const app = await launch();
try {
  const settings = await app.window("settings");
  const recorder = await app.window("recorder");
  await recorder.run(() => {
    window.ticks = [];
    window.ticking = true;
    const tick = () =>
      window.__tarnwickBridge.invoke("plugin:app|version").then(() => {
        window.ticks.push(performance.now());
        if (window.ticking) setTimeout(tick, 10);
      });
    tick();
  });
  // Another process holds the database's write lock for 2 s.
  const holder = spawn("sqlite3", [join(app.home, ".tarnwick", "tarnwick.db")], { stdio: ["pipe", "ignore", "inherit"] });
  holder.stdin.write("BEGIN IMMEDIATE;\n");
  await sleep(200);
  const started = performance.now();
  const slow = settings.run(() => window.__tarnwickBridge.invoke("set_setting", { key: "bench", value: "1" }));
  await sleep(2000);
  holder.stdin.end("COMMIT;\n");
  const answer = await slow;
  const commandSeconds = (performance.now() - started) / 1000;
  await sleep(100);
  const { value: ticks } = await recorder.run(() => {
    window.ticking = false;
    return window.ticks;
  });
  let longest = 0;
  for (let i = 1; i < ticks.length; i += 1) longest = Math.max(longest, ticks[i] - ticks[i - 1]);
  console.log(`the slow command answered ${answer.ok ? "ok" : JSON.stringify(answer.value)} after ${commandSeconds.toFixed(2)} s`);
  console.log(`${ticks.length} main-loop answers at 10 ms ticks`);
  console.log(`main-loop: longest gap ${longest.toFixed(1)} ms while a 2 s command ran (goal < 20 ms)`);
} finally {
  await app.stop();
}
process.exit(0);
