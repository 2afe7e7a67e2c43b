// main-loop: how long the program's main loop keeps an X event waiting, asked
// every 10 ms from outside (main-loop-pinger: a _NET_WM_PING that GDK answers
// from the main loop), first with nothing running (the baseline), then while
// one command takes 2 s on the command thread (set_setting, waiting for the
// database's write lock, which another process holds). The longest gap
// between two answers is the figure: 10 ms when the loop never waits. The
// floor program, pinged at the same times, shows what the machine itself adds
// (a busy machine delays the X server, the pinger and any program alike).
//
// WebDriver only starts the slow command and reads its answer afterwards; the
// timed windows hold no WebDriver request (those run on the main loop too).
import { spawn } from "node:child_process";
import { join } from "node:path";
import { launch, sleep } from "../../tests/ui/harness.mjs";
import { FLOOR, startProbed } from "./common.mjs";

const PINGER = process.env.TARNWICK_PINGER;
const BASELINE_MS = 3000;
const HOLD_MS = 2200;
const RUNS = 3;

const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

function runPinger(pid, seconds) {
  const child = spawn(PINGER, [String(pid), String(seconds), "10"], { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  return new Promise((resolve, reject) =>
    child.on("exit", (code) => {
      if (code !== 0) reject(new Error(`main-loop-pinger ended with ${code}`));
      resolve(output.trim().split("\n").map((line) => line.split(" ").map(Number)));
    }),
  );
}

// The longest wait for an answer and the longest gap between answers, of the
// pings sent within [from, to).
function figures(pings, from, to) {
  const inside = pings.filter(([sent]) => sent >= from && sent < to);
  const answers = inside.map(([sent, latency]) => (latency < 0 ? Infinity : sent + latency)).sort((a, b) => a - b);
  let gap = 0;
  for (let i = 1; i < answers.length; i += 1) gap = Math.max(gap, answers[i] - answers[i - 1]);
  return { latency: Math.max(...inside.map(([, latency]) => (latency < 0 ? Infinity : latency))), gap, count: inside.length };
}

const results = [];
for (let run = 0; run < RUNS; run += 1) {
  const app = await launch();
  const floor = await startProbed(FLOOR, "echo");
  try {
    const settings = await app.window("settings");
    const seconds = (BASELINE_MS + HOLD_MS + 800) / 1000;
    const pinged = runPinger(app.pid, seconds);
    const floorPinged = runPinger(floor.pid, seconds);
    const start = monotonicMs();
    await sleep(BASELINE_MS);
    // Another process takes the write lock; then the page sends the command,
    // which waits for it.
    const lockTaken = monotonicMs();
    const holder = spawn("sqlite3", [join(app.home, ".tarnwick", "tarnwick.db")], { stdio: ["pipe", "ignore", "inherit"] });
    holder.stdin.write("BEGIN IMMEDIATE;\n");
    await sleep(200);
    await settings.run(() => {
      window.slow = { started: performance.now() };
      window.__tarnwickBridge.invoke("set_setting", { key: "bench", value: "1" }).then(
        () => Object.assign(window.slow, { answer: "ok", ended: performance.now() }),
        (error) => Object.assign(window.slow, { answer: JSON.stringify(error), ended: performance.now() }),
      );
    });
    const fired = monotonicMs();
    await sleep(HOLD_MS - (fired - lockTaken));
    const released = monotonicMs();
    holder.stdin.end("COMMIT;\n");
    const pings = await pinged;
    const floorPings = await floorPinged;
    const { value: slow } = await settings.run(() => window.slow);
    results.push({
      baseline: figures(pings, start + 500, lockTaken),
      during: figures(pings, fired + 50, released),
      floor: figures(floorPings, start + 500, released),
      command: (slow.ended - slow.started) / 1000,
      answer: slow.answer,
    });
  } finally {
    await app.stop();
    await floor.stop();
  }
}
const describe = ({ gap, latency, count }) =>
  `longest gap ${gap.toFixed(1)} ms, longest wait ${latency.toFixed(1)} ms (${count} pings)`;
for (const { baseline, during, floor, command, answer } of results) {
  console.log(`the slow command answered ${answer} after ${command.toFixed(2)} s`);
  console.log(`  nothing running:  ${describe(baseline)}`);
  console.log(`  command running:  ${describe(during)}`);
  console.log(`  floor, meanwhile: ${describe(floor)}`);
}
const worst = (phase, key) => Math.max(...results.map((result) => result[phase][key]));
console.log(
  `main-loop: longest gap ${worst("during", "gap").toFixed(1)} ms while a 2 s command ran, ` +
    `${worst("baseline", "gap").toFixed(1)} ms with nothing running, the floor's ${worst("floor", "gap").toFixed(1)} ms ` +
    `(goal < 20 ms)`,
);
process.exit(0);
