// startup: from exec to both pages loaded (hidden) and the first command
// answered, against the floor program (two WebKit windows, the same pages from
// a custom scheme, a bare echo). Neither runs under WebDriver: both are started
// with "--startup-probe", which has the first page send one call once both
// pages have loaded and writes a line when the page holds the answer. Runs
// alternate. Also the memory of each process tree (PSS, 2 s after that line)
// and the idle CPU of each over the 20 s after that line and the 20 s after those.
//
// The program starts as it does every day: at login ("--autostart"), on a
// desktop with a tray, so both its windows stay hidden like the floor's. A
// first start, or one without a tray, shows the settings window, and painting
// it costs its web process some 70 MiB that two hidden windows never pay.
import { FLOOR, cpuSeconds, median, pssMiB, startProbed } from "./common.mjs";
import { startTrayWatcher } from "../../tests/ui/desktop.mjs";
import { sleep } from "../../tests/ui/harness.mjs";

const RUNS = 7;
const IDLE_SECONDS = 20;

const programs = [
  ["ours", process.env.TARNWICK_PROGRAM, "get_settings", ["--autostart"]],
  ["floor", FLOOR, "echo", []],
];
const times = { ours: [], floor: [] };
const memory = { ours: [], floor: [] };
const idle = {};
const watcher = await startTrayWatcher();
for (let run = 0; run < RUNS; run += 1) {
  for (const [name, program, command, args] of programs) {
    const app = await startProbed(program, command, { args });
    try {
      times[name].push(app.seconds);
      // Memory 2 s after start; in the first run, what the program does left
      // alone over the first 20 s (WebKit still settling) and the 20 s after.
      const before = await cpuSeconds(app.pid);
      await sleep(2000);
      memory[name].push(await pssMiB(app.pid));
      if (run === 0) {
        await sleep(IDLE_SECONDS * 1000 - 2000);
        const middle = await cpuSeconds(app.pid);
        await sleep(IDLE_SECONDS * 1000);
        idle[name] = [(middle - before) / IDLE_SECONDS, ((await cpuSeconds(app.pid)) - middle) / IDLE_SECONDS];
      }
    } finally {
      await app.stop();
    }
  }
}
await watcher.stop();
const ratio = median(times.ours) / median(times.floor);
const memoryRatio = median(memory.ours) / median(memory.floor);
const list = (values) => values.map((value) => value.toFixed(3)).join(" ");
console.log(`start to pages loaded and first answer (s): ours ${list(times.ours)}`);
console.log(`                                            floor ${list(times.floor)}`);
console.log(`medians: ours ${median(times.ours).toFixed(3)} s, floor ${median(times.floor).toFixed(3)} s`);
console.log(`memory (PSS of the process and its WebKit processes): ours ${median(memory.ours).toFixed(1)} MiB, floor ${median(memory.floor).toFixed(1)} MiB`);
const percent = (share) => `${(share * 100).toFixed(2)} %`;
console.log(`idle CPU, the ${IDLE_SECONDS} s after start: ours ${percent(idle.ours[0])}, floor ${percent(idle.floor[0])} of one core`);
console.log(`idle CPU, the ${IDLE_SECONDS} s after those: ours ${percent(idle.ours[1])}, floor ${percent(idle.floor[1])} of one core`);
console.log(
  `startup: ${ratio.toFixed(2)} of the floor's time, memory ${memoryRatio.toFixed(2)} of the floor's, ` +
    `idle CPU ${percent(idle.ours[0])} (goal <= 1.2, <= 1.2, < 0.5 %)`,
);
process.exit(0);
