// hotkey-latency: from an XTEST press of the dictation hotkey to "hotkey:start"
// reaching the recorder page of the real program, median and worst of 50,
// against a bare X client receiving the same grabbed key (the floor).
//
// A page's clock (performance.now) steps by whole milliseconds. The page
// times the event's arrival finer than that: it counts how many times it can
// read the clock before the next step, at a pace of reads per millisecond
// measured beforehand. It ties its clock to the wall clock at the steps of
// Date.now(), which fall on whole wall-clock milliseconds; the presser stamps
// its presses on the same wall clock. The event is timed as it enters the
// page, before any of the page's own code, and renamed there, so the page
// (which would start a dictation) stays idle.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { startTrayWatcher } from "../../tests/ui/desktop.mjs";
import { launch, sleep, waitFor, withTimeout } from "../../tests/ui/harness.mjs";

const PRESSES = 50;
const WARM_UP = 5;
const PRESSER = process.env.TARNWICK_PRESSER;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const worst = (values) => Math.max(...values);

function presser(args) {
  const child = spawn(PRESSER, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    child,
    next: async () => Number((await withTimeout(lines.next(), 10_000, "the presser")).value),
  };
}

async function measureFloor() {
  const floor = presser(["floor", String(PRESSES + WARM_UP)]);
  const latencies = [];
  for (let i = 0; i < PRESSES + WARM_UP; i += 1) latencies.push(await floor.next());
  return latencies.slice(WARM_UP);
}

// Run in the recorder page: the fine clock, tied to the wall clock, and the
// timing of each "hotkey:start" as the shell hands it to the page.
function instrumentPage() {
  const readsToNextStep = () => {
    const start = performance.now();
    let reads = 0;
    while (performance.now() === start) reads += 1;
    return reads;
  };
  readsToNextStep();
  const paces = Array.from({ length: 31 }, readsToNextStep).sort((a, b) => a - b);
  const pace = paces[15];
  const fineNow = () => {
    const millisecond = performance.now();
    return millisecond + 1 - Math.min(readsToNextStep() / pace, 1);
  };
  const origins = [];
  for (let i = 0; i < 21; i += 1) {
    const wall = Date.now();
    while (Date.now() === wall);
    origins.push(wall + 1 - fineNow());
  }
  origins.sort((a, b) => a - b);
  const origin = origins[10];
  // The tie checked: the fine wall-clock time lies within the millisecond
  // that Date.now() reads around it.
  let outside = 0;
  for (let i = 0; i < 200; i += 1) {
    const before = Date.now();
    const fine = origin + fineNow();
    if (fine < before - 0.05 || fine >= Date.now() + 1.05) outside += 1;
  }
  window.arrivals = [];
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text === "string" && text.includes('"event":"hotkey:start"')) {
      window.arrivals.push(origin + fineNow());
      text = text.replace('"event":"hotkey:start"', '"event":"bench:hotkey-start"');
    }
    return parse.call(this, text, reviver);
  };
  return { pace, originSpread: origins[15] - origins[5], outside };
}

async function measureProgram() {
  const watcher = await startTrayWatcher();
  // Started as at login: no window shows, the tray is on the panel.
  const app = await launch({ args: ["--autostart"] });
  const keyboard = presser(["press"]);
  try {
    const recorder = await app.window("recorder");
    const { value: clock } = await recorder.run(instrumentPage);
    console.log(
      `page clock: ${clock.pace} reads per ms, tied to the wall clock within ${(clock.originSpread * 1000).toFixed(0)} µs ` +
        `(${clock.outside} of 200 checks outside Date.now()'s millisecond)`,
    );
    const latencies = [];
    for (let i = 0; i < PRESSES + WARM_UP; i += 1) {
      await recorder.call("reset_hotkey_state");
      await sleep(60 + Math.random() * 60);
      keyboard.child.stdin.write("press\n");
      const sent = await keyboard.next();
      const arrived = await waitFor(
        async () => (await recorder.run((count) => window.arrivals[count], i)).value,
        { what: `hotkey:start ${i + 1} at the page`, interval: 20 },
      );
      latencies.push(arrived - sent);
    }
    return latencies.slice(WARM_UP);
  } finally {
    keyboard.child.stdin.end();
    await app.stop();
    await watcher.stop();
  }
}

const floor = await measureFloor();
const ours = await measureProgram();
const [m0, w0, m1, w1] = [median(floor), worst(floor), median(ours), worst(ours)];
console.log(`bare X client (floor):             median ${m0.toFixed(3)} ms, worst ${w0.toFixed(3)} ms`);
console.log(`"hotkey:start" at the recorder page: median ${m1.toFixed(3)} ms, worst ${w1.toFixed(3)} ms`);
console.log(`hotkey-latency: median ${(m1 - m0).toFixed(2)} ms, worst ${(w1 - w0).toFixed(2)} ms beyond the floor (goal < 1.5 ms)`);
process.exit(0);
