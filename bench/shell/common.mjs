// Shared by the shell benchmarks: the process tree of a program (it and its
// WebKit processes), its memory (PSS) and its CPU time. A program started
// without WebDriver: `startProbed` of tests/ui/harness.mjs.
import { readdir, readFile } from "node:fs/promises";
export { startProbed } from "../../tests/ui/harness.mjs";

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
