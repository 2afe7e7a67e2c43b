// startup: from exec to both pages loaded (hidden) and the first command
// answered, against the floor program (two WebKit windows, the same pages from
// a custom scheme, a bare echo). Both are driven the same way (WebDriver
// attached), runs alternate. Also the memory of each process tree (PSS) and
// the program's idle CPU over 20 s.
import { launch, sleep } from "../../tests/ui/harness.mjs";
import { FLOOR, cpuSeconds, pssMiB } from "./common.mjs";

const RUNS = 5;

async function startOnce(program, firstCommand) {
  const started = performance.now();
  const app = await launch({ program });
  const settings = await app.window("settings");
  const answer = await settings.run(firstCommand);
  if (!answer.ok) throw new Error(`first command failed: ${JSON.stringify(answer.value)}`);
  return { app, seconds: (performance.now() - started) / 1000 };
}

const ours = () => window.__tarnwickBridge.invoke("get_settings");
const floors = () => window.webkit.messageHandlers.echo.postMessage("x");

const times = { ours: [], floor: [] };
const memory = { ours: [], floor: [] };
let idle;
for (let run = 0; run < RUNS; run += 1) {
  for (const [name, program, first] of [["ours", undefined, ours], ["floor", FLOOR, floors]]) {
    const { app, seconds } = await startOnce(program, first);
    times[name].push(seconds);
    await sleep(2000);
    memory[name].push(await pssMiB(app.pid));
    if (name === "ours" && run === 0) {
      await app.browser.deleteSession();
      app.browser = undefined;
      const before = await cpuSeconds(app.pid);
      await sleep(20_000);
      idle = ((await cpuSeconds(app.pid)) - before) / 20;
    }
    await app.stop();
  }
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ratio = median(times.ours) / median(times.floor);
const memoryRatio = median(memory.ours) / median(memory.floor);
console.log(`start to pages loaded and first answer: ours ${median(times.ours).toFixed(3)} s, floor ${median(times.floor).toFixed(3)} s`);
console.log(`memory (PSS of the process and its WebKit processes): ours ${median(memory.ours).toFixed(1)} MiB, floor ${median(memory.floor).toFixed(1)} MiB`);
console.log(`idle CPU over 20 s: ${(idle * 100).toFixed(2)} % of one core`);
console.log(
  `startup: ${ratio.toFixed(2)} of the floor's time, memory ${memoryRatio.toFixed(2)} of the floor's, ` +
    `idle CPU ${(idle * 100).toFixed(2)} % (goal <= 1.2, <= 1.2, < 0.5 %)`,
);
process.exit(0);
