// history-tab: open the History tab on a 100,000-row history and go through
// five pages (the first, then four more by "Load more" at the bottom of the
// list), in the real program's webview: the time from the tab's click to the
// first page drawn, and from each "Load more" to its page drawn. Beside it,
// in the same page, the anchor: the same get_history pages answered and drawn
// as 30 bare rows, the least any view of them costs. Rounds alternate.
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { launch, waitFor } from "../../tests/ui/harness.mjs";

const ROWS = 100_000;
const PAGES = 5;
const ROUNDS = 15;

// Rows like the recorder saves them, one a minute going back ~70 days.
async function fillHistory(database) {
  const sql = `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
    INSERT INTO history (raw_text, polished_text, source_app, audio_path, created_at)
    SELECT printf('so um this is dictation number %d of the day and it goes on a little', i),
           printf('This is dictation number %d of the day, and it goes on a little.', i),
           'Mail', printf('%d.opus', 1741529159000 + i),
           datetime('now', printf('-%d minutes', ${ROWS} - i))
    FROM n;`;
  await promisify(execFile)("sqlite3", [database, sql]);
}

// In the page: times the History tab's pages, or the anchor's.
async function measureRound(pages, anchor) {
  const drawn = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const rows = () => document.querySelectorAll("li[data-entry]").length;
  const once = (condition) =>
    new Promise((resolve) => {
      if (condition()) return resolve();
      const observer = new MutationObserver(() => {
        if (condition()) {
          observer.disconnect();
          resolve();
        }
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
  const tab = (name) => [...document.querySelectorAll("nav button")].find((button) => button.textContent.trim() === name);
  const times = [];
  if (anchor) {
    const list = document.createElement("ul");
    document.body.append(list);
    for (let page = 0; page < pages; page += 1) {
      const start = performance.now();
      const entries = await window.__tarnwickBridge.invoke("get_history", { limit: 30, offset: page * 30 });
      for (const entry of entries) {
        const item = document.createElement("li");
        item.textContent = `${entry.created_at} ${entry.polished_text ?? entry.raw_text}`;
        list.append(item);
      }
      await drawn();
      times.push(performance.now() - start);
    }
    list.remove();
    return times;
  }
  tab("Settings").click();
  await once(() => rows() === 0);
  await drawn();
  let start = performance.now();
  tab("History").click();
  await once(() => rows() >= 30);
  await drawn();
  times.push(performance.now() - start);
  for (let page = 1; page < pages; page += 1) {
    const more = [...document.querySelectorAll("button")].find((button) => button.textContent === "Load more");
    more.scrollIntoView({ block: "end" });
    await drawn();
    start = performance.now();
    more.click();
    await once(() => rows() >= (page + 1) * 30);
    await drawn();
    times.push(performance.now() - start);
  }
  return times;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const home = await mkdtemp(join(tmpdir(), "tarnwick-bench-history-"));
let app;
try {
  // A first start makes the database; the history goes in while the program is down.
  app = await launch({ home });
  const starting = await app.window("settings");
  for (const key of ["onboarding_complete", "autostart_initialized"]) await starting.call("set_setting", { key, value: "true" });
  await app.stop();
  await fillHistory(join(home, ".tarnwick", "tarnwick.db"));

  app = await launch({ home });
  const page = await app.window("settings");
  await page.focus();
  await app.browser.setWindowRect(0, 0, 720, 500); // shown, so that frames are drawn
  await waitFor(async () => (await page.run(() => !!document.querySelector("nav"))).value, { what: "the main layout" });
  const history = (await page.call("get_history", { limit: 1, offset: ROWS - 1 })).value;
  if (history.length !== 1) throw new Error("the history does not hold 100,000 rows");

  const ours = { first: [], further: [] };
  const anchor = { first: [], further: [] };
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [into, isAnchor] of [[ours, false], [anchor, true]]) {
      const { ok, value } = await page.run(measureRound, PAGES, isAnchor);
      if (!ok) throw new Error(`round ${round}: ${value}`);
      if (round === 0) continue; // warm-up
      into.first.push(value[0]);
      into.further.push(...value.slice(1));
    }
  }
  const [first, further] = [median(ours.first), median(ours.further)];
  const [anchorFirst, anchorFurther] = [median(anchor.first), median(anchor.further)];
  console.log(`history of ${ROWS} rows, ${PAGES} pages of 30, ${ROUNDS - 1} rounds (medians)`);
  console.log(`  History tab: first page ${first.toFixed(1)} ms, each further page ${further.toFixed(1)} ms`);
  console.log(`  anchor (get_history and 30 bare rows drawn): first ${anchorFirst.toFixed(1)} ms, further ${anchorFurther.toFixed(1)} ms`);
  console.log(`  ratio to the anchor: first ${(first / anchorFirst).toFixed(2)}, further ${(further / anchorFurther).toFixed(2)}`);
  console.log(`history-tab: first page ${first.toFixed(1)} ms, further page ${further.toFixed(1)} ms (goal < 100 ms, < 50 ms)`);
} finally {
  await app?.stop();
  await rm(home, { recursive: true, force: true });
}
process.exit(0);
