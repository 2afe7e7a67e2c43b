// Shared by the shell benchmarks: starting a program without WebDriver, the
// process tree of a program (it and its WebKit processes), its memory (PSS)
// and its CPU time.
import { spawn } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withTimeout } from "../../tests/ui/harness.mjs";

export const FLOOR = process.env.TARNWICK_FLOOR;

async function children(pid) {
  const found = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[1]) === pid) found.push(Number(entry));
  }
  return found;
}

export async function processTree(pid) {
  const tree = [pid];
  for (let i = 0; i < tree.length; i += 1) tree.push(...(await children(tree[i])));
  return tree;
}

/** The proportional set size of the whole tree, in MiB. */
export async function pssMiB(pid) {
  let kib = 0;
  for (const member of await processTree(pid)) {
    const rollup = await readFile(`/proc/${member}/smaps_rollup`, "utf8").catch(() => "");
    kib += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
  }
  return kib / 1024;
}

/** CPU seconds (user + system) the tree has used so far. */
export async function cpuSeconds(pid) {
  let ticks = 0;
  for (const member of await processTree(pid)) {
    const stat = await readFile(`/proc/${member}/stat`, "utf8").catch(() => "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    ticks += Number(fields[11] ?? 0) + Number(fields[12] ?? 0);
  }
  return ticks / 100;
}

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

export const median = (values) => percentile(values, 50);

/**
 * Starts `program` with "--startup-probe=COMMAND" and a temporary HOME, and
 * waits for its line saying the pages have loaded and the first call was
 * answered. Resolves with the seconds from spawn to that line, the pid and
 * `stop()` (a kill by pid; the WebKit processes end with their parent).
 */
export async function startProbed(program, command, { timeout = 60_000 } = {}) {
  const home = await mkdtemp(join(tmpdir(), "tarnwick-bench-"));
  const started = performance.now();
  const child = spawn(program, [`--startup-probe=${command}`], {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    await exited;
    await rm(home, { recursive: true, force: true });
  };
  const ready = new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.includes("startup-probe: ready")) resolve((performance.now() - started) / 1000);
      else if (output.includes("startup-probe: failed")) reject(new Error(output));
    });
    child.stderr.on("data", (chunk) => (output += chunk));
    exited.then(() => reject(new Error(`${program} ended before it was ready:\n${output}`)));
  });
  try {
    const seconds = await withTimeout(ready, timeout, `${program} to be ready`);
    return { pid: child.pid, seconds, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
