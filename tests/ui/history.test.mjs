// The History and Vocabulary tabs in the real program: dictations stored
// through the backend, listed, copied, transcribed again against the fake cloud
// service and exported as Ogg/Opus through the real save dialog; the
// vocabulary's replacements added and removed on the fake service
// (CORS-preflighted, with the sign-in token); a word selected in an entry
// turned into a replacement; their look; and deletions beside another program
// that writes to the database, which keep every recording while its row stays.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { ORIGIN, launch, sleep, waitFor } from "./harness.mjs";
import { keys, typeText, windowInFront, windowNamed } from "./desktop.mjs";
import { sqliteShellInTransaction, startFakeCloud } from "./fixtures.mjs";
import { click, invokeOk, reload, store, textOf, type, waitForText } from "./pageActions.mjs";
import { expectLook } from "./look.mjs";

const run = promisify(execFile);

/** A spoken-length tone as an Ogg/Opus file, as the archive keeps recordings. */
async function writeRecording(path) {
  const wav = `${path}.wav`;
  await run("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", "1.5", "sine", "440"]);
  await run("opusenc", ["--quiet", wav, path]);
  await rm(wav);
}

/** The number of samples `opusdec` decodes from the file (it fails on anything but Ogg/Opus). */
async function decodedSamples(path) {
  const wav = `${path}.wav`;
  await run("opusdec", ["--quiet", "--rate", "16000", path, wav]);
  const { size } = await stat(wav);
  await rm(wav);
  return (size - 44) / 2;
}

const item = (id) => `li[data-entry="${id}"]`;

/** The clipboard's text, pasted with Ctrl+V into a field made for it (a script may not read the clipboard). */
async function pastedText(page) {
  await page.run(() => {
    const field = document.createElement("textarea");
    field.id = "paste-target";
    document.body.append(field);
    field.focus();
  });
  await page.app.browser.keys(["Control", "v"]);
  const { value } = await page.run(() => {
    const field = document.getElementById("paste-target");
    field.remove();
    return field.value;
  });
  return value;
}

describe("the History and Vocabulary tabs against the fake cloud service", () => {
  let cloud;
  let home;
  let app;
  let page;
  const ids = {};

  before(async () => {
    cloud = await startFakeCloud();
    home = await mkdtemp(join(tmpdir(), "tarnwick-ui-history-"));
    app = await launch({ home, env: { TARNWICK_PAGE_CLOUD_BASE: cloud.baseUrl } });
    page = await app.window("settings");
    await store(page, {
      onboarding_complete: "true",
      autostart_initialized: "true",
      auth_token: "tok-e2e",
      api_base_url: cloud.baseUrl,
    });
    // Two archived recordings, and three dictations stored as the recorder stores them.
    await mkdir(join(home, ".tarnwick", "audio"), { recursive: true });
    for (const name of ["1741356309000.opus", "1741356400000.opus"]) await writeRecording(join(home, ".tarnwick", "audio", name));
    const save = (rawText, polishedText, audioPath) => invokeOk(page, "save_history", { rawText, polishedText, sourceApp: "Mail", audioPath });
    ids.plain = await save("a note without a recording", null, null);
    ids.fox = await save("teh quick brown fox", "Teh quick brown fox jumps.", "1741356309000.opus");
    ids.markup = await save("Dear team,\nthe <b>build</b> is green & <img src=x onerror=alert(1)> fine.", null, "1741356400000.opus");
    await page.focus();
    await app.browser.setWindowRect(0, 0, 720, 760); // shown, tall enough for each tab whole
    await reload(page);
  });
  after(async () => {
    await app?.stop();
    await cloud?.stop();
    await rm(home, { recursive: true, force: true });
  });

  it("lists the dictations stored through the backend, newest first under Today, as text", async () => {
    await click(page, "History");
    await waitForText(page, "a note without a recording");
    const { value: listed } = await page.run(() =>
      [...document.querySelectorAll("section[data-day]")].map((block) => ({
        day: block.querySelector("h2").textContent,
        entries: [...block.querySelectorAll("li[data-entry]")].map((entry) => ({
          id: Number(entry.dataset.entry),
          text: entry.querySelector("p").textContent,
          // Drawn lines: WebKit's innerText joins a clamped box's lines with a blank.
          lines: Math.round(entry.querySelector("p").clientHeight / parseFloat(getComputedStyle(entry.querySelector("p")).lineHeight)),
          markup: entry.querySelectorAll("p *").length,
          buttons: [...entry.querySelectorAll("button")].map((button) => button.getAttribute("aria-label")),
        })),
      })),
    );
    assert.deepEqual(listed, [
      {
        day: "Today",
        entries: [
          {
            id: ids.markup,
            text: "Dear team,\nthe <b>build</b> is green & <img src=x onerror=alert(1)> fine.",
            lines: 2,
            markup: 0,
            buttons: ["Copy", "Download audio", "More"],
          },
          { id: ids.fox, text: "Teh quick brown fox jumps.", lines: 1, markup: 0, buttons: ["Copy", "Download audio", "More"] },
          { id: ids.plain, text: "a note without a recording", lines: 1, markup: 0, buttons: ["Copy", "More"] },
        ],
      },
    ]);
    await sleep(400);
    await expectLook(page, "history-tab");
  });

  it("copies an entry's text to the clipboard, with the check mark for a moment", async () => {
    // A click of the pointer: the page's clipboard takes a write only from a user's gesture.
    await page.focus();
    const copy = await app.browser.$(`${item(ids.markup)} button[aria-label=Copy]`);
    await (await app.browser.$(item(ids.markup))).moveTo();
    await copy.click();
    await waitFor(async () => (await page.run((selector) => !!document.querySelector(`${selector} button[aria-label=Copied]`), item(ids.markup))).value, {
      what: "the check mark",
    });
    assert.equal(await pastedText(page), "Dear team,\nthe <b>build</b> is green & <img src=x onerror=alert(1)> fine.");
    await waitFor(async () => (await page.run((selector) => !!document.querySelector(`${selector} button[aria-label=Copy]`), item(ids.markup))).value, {
      what: "the check mark to go",
    });
  });

  it("transcribes an entry again through the fake service and shows the new text", async () => {
    await cloud.script("POST /api/v1/dictate", [
      { body: { raw_text: "the quick brown fox", final_text: "The quick brown fox jumps!", language: "en" } },
    ]);
    await click(page, "More", item(ids.fox));
    await click(page, "Retry", item(ids.fox));
    await waitForText(page, "The quick brown fox jumps!", { selector: item(ids.fox), what: "the retried text" });
    const uploads = (await cloud.requests()).filter((request) => request.target === "/api/v1/dictate");
    assert.equal(uploads.length, 1);
    assert.equal(uploads[0].headers.authorization, "Bearer tok-e2e");
    const [stored] = (await invokeOk(page, "get_history", { limit: 50, offset: 0 })).filter((entry) => entry.id === ids.fox);
    assert.equal(stored.raw_text, "the quick brown fox");
    assert.equal(stored.polished_text, "The quick brown fox jumps!");
  });

  it("exports a recording through the save dialog to a file that decodes as Ogg/Opus", async () => {
    // The dialog is a real GTK one over the settings window, answered with
    // keys as a user answers it: the offered name replaced with a full path.
    await run("xdotool", ["windowactivate", "--sync", await windowNamed(app.pid, "Tarnwick")]);
    await mkdir(join(home, "exported"));
    const target = join(home, "exported", "tarnwick-take.opus");
    await click(page, "Download audio", item(ids.fox));
    await windowInFront("Save File");
    await sleep(300);
    await keys("ctrl+a");
    await typeText(target);
    await keys("Return");

    const archived = await readFile(join(home, ".tarnwick", "audio", "1741356309000.opus"));
    await waitFor(async () => (await readFile(target).catch(() => Buffer.alloc(0))).length === archived.length, {
      what: "the exported file",
    });
    assert.deepEqual(await readFile(target), archived);
    const samples = await decodedSamples(target);
    assert.ok(samples > 16_000 * 1.4 && samples < 16_000 * 1.6, `decoded ${samples} samples of a 1.5 s recording`);
  });

  it("adds and removes a replacement in the Vocabulary tab, and shows its lists", async () => {
    await cloud.setDefault("GET /api/v1/vocab", {
      body: {
        replacements: [{ id: "r1", from: "teh", to: "the" }],
        terms: [
          { id: "t1", word: "Tarnwick" },
          { id: "t2", word: "<b>MCP</b>" },
        ],
      },
    });
    await cloud.script("POST /api/v1/vocab", [{ body: { id: "r2?x" } }]);
    await click(page, "Vocabulary");
    await waitForText(page, "Tarnwick");
    await type(page, "Misheard word", "recieve");
    await type(page, "Replace with", "receive");
    await click(page, "Add");
    await waitForText(page, "recieve\n→\nreceive", { what: "the added replacement" });

    const requests = (await cloud.requests()).filter((request) => request.target.startsWith("/api/v1/vocab"));
    const post = requests.find((request) => request.method === "POST");
    assert.equal(post.body, '{"kind":"replacement","from":"recieve","to":"receive"}');
    assert.equal(post.headers.authorization, "Bearer tok-e2e");
    assert.equal(post.headers["content-type"], "application/json");
    const preflight = requests.find((request) => request.method === "OPTIONS");
    assert.equal(preflight.headers.origin, ORIGIN);
    assert.match(preflight.headers["access-control-request-headers"], /authorization/i);
    assert.equal((await page.run(() => document.querySelectorAll("main li b").length)).value, 0);

    await page.run(() => document.activeElement?.blur());
    await sleep(400);
    await expectLook(page, "vocabulary-tab");

    await click(page, "Remove recieve");
    await waitFor(async () => !(await textOf(page)).includes("recieve"), { what: "the replacement removed" });
    const removal = (await cloud.requests()).find((request) => request.method === "DELETE");
    assert.equal(removal.target, "/api/v1/vocab/r2%3Fx");
    assert.equal(removal.headers.authorization, "Bearer tok-e2e");
    assert.equal((await page.run(() => document.querySelector("[role=alert]"))).value, null);
  });

  it("turns a word selected in an entry into a replacement, shown in the entry", async () => {
    await cloud.script("POST /api/v1/vocab", [{ body: { id: "r3" } }]);
    await click(page, "History");
    await waitForText(page, "Dear team");
    // Select "green" in the entry's text as the mouse would, and release the button over it.
    const selected = await page.run((selector) => {
      const text = document.querySelector(`${selector} p`).firstChild;
      const start = text.data.indexOf("green");
      const range = document.createRange();
      range.setStart(text, start);
      range.setEnd(text, start + "green".length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      text.parentElement.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      return getSelection().toString();
    }, item(ids.markup));
    assert.equal(selected.value, "green");
    await waitForText(page, '把 "green" 换成', { selector: item(ids.markup) });
    await type(page, "正确的词", "$& red");
    await click(page, "加入词典", item(ids.markup));
    await waitForText(page, "is $& red &", { selector: item(ids.markup), what: "the entry with the replacement" });
    const post = (await cloud.requests()).filter((request) => request.method === "POST" && request.target === "/api/v1/vocab").at(-1);
    assert.equal(post.body, '{"kind":"replacement","from":"green","to":"$& red"}');
    const [stored] = (await invokeOk(page, "get_history", { limit: 50, offset: 0 })).filter((entry) => entry.id === ids.markup);
    assert.match(stored.raw_text, /is green &/, "the stored row is not changed");
  });

  it("keeps every recording while its row stays: a delete and a clear beside another program's write fail whole", async () => {
    const audio = join(home, ".tarnwick", "audio");
    const recordings = ["1741356309000.opus", "1741356400000.opus"];
    const listed = async () => (await invokeOk(page, "get_history", { limit: 50, offset: 0 })).map((entry) => entry.id).sort();
    const present = async (name) => stat(join(audio, name)).then(() => true, () => false);
    const rows = await listed();
    const writer = await sqliteShellInTransaction(join(home, ".tarnwick", "tarnwick.db"), "BEGIN IMMEDIATE", "SELECT 'holding'");
    try {
      assert.equal(writer.answer, "holding");
      // Each waits out the busy time-out (5 s), then fails with nothing removed.
      for (const [command, args] of [["delete_history", { id: ids.fox }], ["clear_history", {}]]) {
        assert.deepEqual(await page.call(command, args), { ok: false, value: { message: "database is locked" } }, command);
        assert.deepEqual(await listed(), rows, command);
        for (const name of recordings) assert.equal(await present(name), true, `${command}: ${name}`);
      }
    } finally {
      await writer.end();
    }
    // Once the rows can go, each recording goes after its row.
    await invokeOk(page, "delete_history", { id: ids.fox });
    assert.ok(!(await listed()).includes(ids.fox));
    assert.deepEqual(await Promise.all(recordings.map(present)), [false, true]);
    await invokeOk(page, "clear_history", {});
    assert.deepEqual(await listed(), []);
    assert.deepEqual(await Promise.all(recordings.map(present)), [false, false]);
  });
});
