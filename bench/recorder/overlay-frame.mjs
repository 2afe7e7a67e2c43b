// overlay-frame: the recorder page's main-thread time per "audio:level" event
// while it draws the level meter, in the real program's webview.
//
// Two runs of 10 s side by side, the overlay shown in both:
//   - the anchor: the page idle, 200 "audio:level" events sent by the other
//     page every 50 ms (received, not drawn);
//   - the recording: a real dictation recording a tone that swells and fades,
//     the engine sending "audio:level" every 50 ms, the meter drawing them.
// The main-thread time is the CPU time of the main thread of the page's web
// process (script, React's render, style, layout and paint all run there);
// the meter's cost per event is the difference between the runs. A timer
// chain in the page finds the long tasks: a wait that overran by more than
// 16 ms.
import { readFile } from "node:fs/promises";
import { processTree } from "../shell/common.mjs";
import { launch, sleep } from "../../tests/ui/harness.mjs";
import { holdMicrophone, tone } from "../../tests/ui/microphone.mjs";

const SECONDS = 10;
const LONG_TASK_MS = 16;

/** CPU seconds (user + system) of a process's main thread. */
async function mainThreadSeconds(pid) {
  const stat = await readFile(`/proc/${pid}/task/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

/** The web process that runs `page`: the one whose main thread works while the page spins. */
async function webProcessOf(app, page) {
  const candidates = [];
  for (const pid of await processTree(app.pid)) {
    if ((await readFile(`/proc/${pid}/comm`, "utf8")).startsWith("WebKitWebProces")) candidates.push(pid);
  }
  const before = await Promise.all(candidates.map(mainThreadSeconds));
  await page.run(() => {
    const end = performance.now() + 500;
    while (performance.now() < end);
  });
  const after = await Promise.all(candidates.map(mainThreadSeconds));
  const spent = candidates.map((_, i) => after[i] - before[i]);
  return candidates[spent.indexOf(Math.max(...spent))];
}

/** Starts the long-task finder and an event counter in the page; `window.probe.stop()` reports. */
function startProbe() {
  const tick = 4;
  let running = true;
  let events = 0;
  let longest = 0;
  let long = 0;
  let unlisten;
  let last = performance.now();
  const wait = () =>
    setTimeout(() => {
      const overrun = performance.now() - last - tick;
      longest = Math.max(longest, overrun);
      if (overrun > 16) long += 1;
      last = performance.now();
      if (running) wait();
    }, tick);
  wait();
  window.__tarnwickBridge.listen("audio:level", () => (events += 1)).then((stop) => (unlisten = stop));
  window.probe = {
    stop() {
      running = false;
      unlisten?.();
      return { events, longest, long };
    },
  };
}

/** Runs `during` with the probe running; answers the probe's report and the main thread's CPU seconds. */
async function measure(recorder, webProcess, during) {
  await recorder.run(startProbe);
  const cpuBefore = await mainThreadSeconds(webProcess);
  await during();
  const cpu = (await mainThreadSeconds(webProcess)) - cpuBefore;
  return { ...(await recorder.run(() => window.probe.stop())).value, cpu };
}

const app = await launch();
let microphone;
try {
  const settings = await app.window("settings");
  const recorder = await app.window("recorder");
  // Cloud mode with a token lets the recording start; it is cancelled, so nothing is sent.
  for (const [key, value] of [["asr_source", "cloud"], ["auth_token", "overlay-frame"]]) {
    await settings.call("set_setting", { key, value });
  }

  // The anchor: the idle page, shown as in a dictation, receives the events without drawing them.
  await recorder.call("show_recorder");
  const webProcess = await webProcessOf(app, recorder);
  const anchor = await measure(recorder, webProcess, async () => {
    await settings.run((seconds) => {
      let sent = 0;
      const timer = setInterval(() => {
        window.__tarnwickBridge.emit("audio:level", (sent % 20) / 20);
        if (++sent === seconds * 20) clearInterval(timer);
      }, 50);
    }, SECONDS);
    await sleep(SECONDS * 1000 + 100);
  });

  // The recording: the meter draws the engine's levels.
  microphone = await holdMicrophone();
  await settings.run(() => window.__tarnwickBridge.emit("hotkey:start"));
  for (let tries = 0; !(await recorder.run(() => !!document.querySelector("[data-testid=cancel]"))).value; tries++) {
    if (tries > 200) throw new Error("the recording did not start");
    await sleep(50);
  }
  await sleep(1000); // past the start tone
  const recording = await measure(recorder, webProcess, () =>
    microphone.play(tone(SECONDS, 330, (t) => 0.02 + 0.3 * Math.abs(Math.sin(Math.PI * t)))),
  );
  await recorder.run(() => document.querySelector("[data-testid=cancel]").click());

  const perEvent = (run) => (run.cpu * 1000) / Math.max(1, run.events);
  const meter = perEvent(recording) - perEvent(anchor);
  const describe = (run) =>
    `${run.events} events, main thread ${(run.cpu * 1000).toFixed(0)} ms (${perEvent(run).toFixed(2)} ms per event), ` +
    `longest task ${run.longest.toFixed(1)} ms, ${run.long} over ${LONG_TASK_MS} ms`;
  console.log(`anchor (idle page, events not drawn): ${describe(anchor)}`);
  console.log(`recording (meter drawn): ${describe(recording)}`);
  console.log(
    `overlay-frame: ${meter.toFixed(2)} ms per event, ${recording.long} long tasks, longest ${recording.longest.toFixed(1)} ms ` +
      `(goal < 2 ms per event, none over ${LONG_TASK_MS} ms)`,
  );
} finally {
  await microphone?.release();
  await app.window("settings").then((page) => page.call("set_setting", { key: "auth_token", value: "" })).catch(() => {});
  await app.stop();
}
process.exit(0);
