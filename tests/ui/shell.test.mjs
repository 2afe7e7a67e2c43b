// The desktop shell in the real program: pages from the asset table, the
// bridge, the permission set, the order of pushes, failing commands and the
// origin lock. One start of the program serves every case: starting it is
// what takes the time, and the cases leave each other's state alone (the
// page taken to another origin comes last).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { ORIGIN, PROGRAM, canConnect, freePort, launch, sleep, startProbed, waitFor } from "./harness.mjs";

const run = promisify(execFile);

// A loopback web server: records the requests it gets and answers with `handler`.
async function webServer(handler) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    handler(request, response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A frame's document that posts set_setting of the key in its address's
// query straight to the shell's message handler (which every frame of a page
// reaches), with the page's token if it can take one, and tells the page the
// answer.
function frameDocument() {
  return `<!doctype html><script>
    const key = new URLSearchParams(location.search).get("key") ?? document.title;
    let token = "";
    try { token = parent.__tarnwickTakeIpcToken?.() ?? ""; } catch {}
    const tell = (answer) => parent.postMessage({ key, answer }, "*");
    window.webkit.messageHandlers.tarnwick
      .postMessage(JSON.stringify({ cmd: "set_setting", args: { key, value: "written" }, token }))
      .then(tell, (error) => tell(String(error)));
  </script>`;
}

// Pages of another origin may be shown by this start only (to see them
// refused); get_proper_nouns fails with an exception in it.
const FAULTY_COMMAND = "get_proper_nouns";
let app;
let outside;
let foreign;
before(async () => {
  outside = await webServer((_, response) => response.end("<p>outside</p>"));
  foreign = await webServer((request, response) => {
    response.setHeader("content-type", "text/html");
    response.end(request.url.startsWith("/frame?") ? frameDocument() : "<!doctype html><title>outside</title><p>outside</p>");
  });
  app = await launch({
    args: [`--automation-foreign-origin=${foreign.origin}`, `--automation-fault=${FAULTY_COMMAND}`],
  });
});
after(async () => {
  await app?.stop();
  await outside?.close();
  await foreign?.close();
});

describe("the program's own pages", () => {
  it("loads both pages from the asset table, the recorder's hidden (a first run shows the settings)", async () => {
    for (const [label, page, title, visibility, images] of [
      ["settings", "/index.html", "Tarnwick", "visible", 1],
      ["recorder", "/recorder.html", "Tarnwick Recorder", "hidden", 0],
    ]) {
      const window = await app.window(label);
      assert.equal(await window.url(), ORIGIN + page);
      await waitFor(async () => (await window.run((count) => document.images.length >= count, images)).value, {
        what: `${label}'s images`,
      });
      const { value } = await window.run(async () => ({
        title: document.title,
        hidden: document.visibilityState,
        assets: [...document.querySelectorAll("script[src], link[rel=stylesheet], link[rel=modulepreload]")].map((element) => element.src || element.href),
        rules: [...document.styleSheets].filter((sheet) => sheet.href).map((sheet) => sheet.cssRules.length),
        bridge: typeof window.__tarnwickBridge?.invoke,
        // What each image shows: a broken one does not decode.
        images: await Promise.all(
          [...document.images].map((image) => image.decode().then(() => `${image.naturalWidth}px`, () => `broken ${image.src}`)),
        ),
      }));
      assert.equal(value.title, title);
      assert.equal(value.hidden, visibility);
      // The first run's welcome shows the application's icon.
      assert.equal(value.images.length, images);
      for (const image of value.images) assert.match(image, /^[1-9]\d*px$/);
      assert.equal(value.bridge, "function", "the page's module script ran");
      assert.ok(value.assets.length >= 3, "entry script, shared chunk, stylesheet");
      for (const asset of value.assets) assert.ok(asset.startsWith(`${ORIGIN}/assets/`), asset);
      assert.ok(value.rules.length > 0 && value.rules.every((count) => count > 0), "the stylesheet is applied");
    }
  });

  it("keeps the hidden pages' timers at their pace", async () => {
    const pages = [await app.window("settings"), await app.window("recorder")];
    for (const page of pages) {
      await page.run(() => {
        window.ticks = 0;
        window.ticking = setInterval(() => (window.ticks += 1), 50);
      });
    }
    await sleep(1000);
    for (const page of pages) {
      const { value: ticks } = await page.run(() => (clearInterval(window.ticking), window.ticks));
      // A throttled hidden page would tick once a second.
      assert.ok(ticks >= 10, `${page.label}: ${ticks} ticks of 50 ms in a second`);
    }
  });

  it("asks the compositor for no shadow around the overlay", async () => {
    const recorder = await app.window("recorder");
    await recorder.call("show_recorder");
    try {
      const { stdout: ids } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid)]);
      const properties = await Promise.all(
        ids.trim().split("\n").map(async (id) => (await run("xprop", ["-id", id, "_COMPTON_SHADOW", "_NET_WM_STATE"])).stdout),
      );
      const overlay = properties.filter((text) => text.includes("_NET_WM_STATE_ABOVE"));
      assert.equal(overlay.length, 1, properties.join("\n"));
      assert.match(overlay[0], /_COMPTON_SHADOW\(CARDINAL\) = 0/);
    } finally {
      await recorder.call("hide_recorder");
    }
  });

  it("answers a page's invoke of get_settings with the settings", async () => {
    const answer = await (await app.window("recorder")).call("get_settings");
    assert.equal(answer.ok, true, JSON.stringify(answer.value));
    assert.equal(answer.value.hotkey, "CmdOrCtrl+Shift+Space");
    assert.equal(answer.value.interface_language, "en");
  });

  it("refuses a plugin command the permission set does not grant, with the ACL's text", async () => {
    const settings = await app.window("settings");
    assert.deepEqual(await settings.call("plugin:window|set_title", { title: "x" }), {
      ok: false,
      value: "Command plugin:window|set_title not allowed by ACL",
    });
    assert.deepEqual(await settings.call("plugin:app|version"), { ok: true, value: "1.0.21" });
    assert.deepEqual(await settings.call("no_such_command"), { ok: false, value: "command no_such_command not found" });
  });

  it("rejects a call it cannot carry out instead of leaving it pending", async () => {
    const settings = await app.window("settings");
    const { value } = await settings.run(async () => {
      const post = (message) => window.webkit.messageHandlers.tarnwick.postMessage(message);
      return Promise.all([
        post({ cmd: "get_settings" }), // not a JSON text
        post("{not json"),
        post('{"cmd":"set_setting","args":{"key":"k","value":"\\ud800"}}'), // a lone surrogate
        post('{"cmd":"set_setting","args":[]}'),
        window.__tarnwickBridge.invoke("delete_history", { id: 3.5 }),
      ].map((call) => Promise.resolve(call).catch((error) => ({ ok: false, value: String(error) }))));
    });
    for (const answer of value) assert.equal(answer.ok, false, JSON.stringify(answer));
  });

  it("delivers events between pages, and stops after unlisten", async () => {
    const recorder = await app.window("recorder");
    const settings = await app.window("settings");
    await recorder.run(async () => {
      window.seen = [];
      window.stop = await window.__tarnwickBridge.listen("probe:hello", (e) => window.seen.push(e.payload));
    });
    await settings.run(() => window.__tarnwickBridge.emitTo("recorder", "probe:hello", { n: 1 }));
    await settings.run(() => window.__tarnwickBridge.emit("probe:hello", { n: 2 }));
    await settings.run(() => window.__tarnwickBridge.emitTo("settings", "probe:hello", { n: 3 }));
    await waitFor(async () => (await recorder.run(() => window.seen.length)).value >= 2, { what: "two events" });
    await recorder.run(() => window.stop());
    await settings.run(() => window.__tarnwickBridge.emit("probe:hello", { n: 4 }));
    await sleep(200);
    assert.deepEqual((await recorder.run(() => window.seen)).value, [{ n: 1 }, { n: 2 }]);
  });

  it("cancels every navigation away from the application's origin; a clicked link goes to the opener", async () => {
    const settings = await app.window("settings");
    await settings.run((target) => {
      location.href = target;
    }, `${outside.origin}/away`);
    await settings.run((target) => {
      const link = document.createElement("a");
      link.href = target;
      link.target = "_blank";
      document.body.append(link);
      link.click();
      window.open(target);
    }, `${outside.origin}/new-window`);
    await sleep(1000);
    assert.equal(await settings.url(), `${ORIGIN}/index.html`);
    assert.deepEqual(outside.requests, []);
    assert.equal((await settings.call("plugin:app|version")).ok, true, "the page still works");
    assert.match(app.output(), new RegExp(`settings: refused a navigation to ${outside.origin}/away`));

    // A user's click on a "_blank" link (in the recorder, the window a page
    // can show; a hidden page cannot be clicked) goes to the opener, which
    // finds no browser on the test display.
    const recorder = await app.window("recorder");
    await recorder.call("show_recorder");
    await recorder.run((target) => {
      const link = Object.assign(document.createElement("a"), { id: "outside", href: target, target: "_blank" });
      link.textContent = "outside";
      link.style.cssText = "position: fixed; inset: 0; display: block; background: white";
      document.body.append(link);
    }, `${outside.origin}/clicked`);
    await (await app.browser.$("#outside")).click();
    await waitFor(() => app.output().includes(`recorder: the link to ${outside.origin}/clicked was not opened`), {
      what: "the link handed to the opener",
    });
    await recorder.run(() => document.getElementById("outside").remove());
    await recorder.call("hide_recorder");
    assert.equal(await recorder.url(), `${ORIGIN}/recorder.html`);
    assert.deepEqual(outside.requests, []);
  });
});

describe("messages from inside the page", () => {
  it("are taken from the window's own top document only, whatever frame sends them", async () => {
    const settings = await app.window("settings");
    const own = await settings.call("set_setting", { key: "from_top_document", value: "written" });
    assert.deepEqual(own, { ok: true, value: null });

    const { value: answers } = await settings.run(
      async (foreignOrigin, frameSource) => {
        const answers = {};
        // The two frames that load tell their answers.
        const heard = new Promise((resolve) => {
          window.addEventListener("message", ({ data }) => {
            answers[data.key] = data.answer;
            if (answers.from_foreign_frame && answers.from_blank_frame) resolve();
          });
        });
        const frame = (attributes) => document.body.appendChild(Object.assign(document.createElement("iframe"), attributes));
        // The top document itself, without the token its bridge holds.
        const fromTop = window.webkit.messageHandlers.tarnwick
          .postMessage(JSON.stringify({ cmd: "set_setting", args: { key: "from_top_without_token", value: "written" } }))
          .then((answer) => (answers.from_top_without_token = answer));
        frame({ src: `${foreignOrigin}/frame?key=from_foreign_frame` });
        // A frame of our own origin that our page writes (no navigation).
        const blank = frame({});
        blank.contentDocument.write(frameSource.replace("<script>", "<title>from_blank_frame</title><script>"));
        blank.contentDocument.close();
        const withKey = (key) => frameSource.replace("<script>", `<title>${key}</title><script>`);
        frame({ src: `data:text/html,${encodeURIComponent(withKey("from_data_frame"))}` });
        frame({ srcdoc: withKey("from_srcdoc_frame") });
        frame({ src: URL.createObjectURL(new Blob([withKey("from_blob_frame")], { type: "text/html" })) });
        await Promise.all([fromTop, heard]);
        return answers;
      },
      foreign.origin,
      frameDocument(),
    );
    const refused = "Command set_setting not allowed: the page is not one of the application's own";
    for (const key of ["from_top_without_token", "from_foreign_frame", "from_blank_frame"]) {
      assert.deepEqual([key, answers[key]?.ok, answers[key]?.value], [key, false, refused]);
    }
    // The navigation lock keeps these from loading at all.
    for (const source of ["data:text/html,", "about:srcdoc", "blob:tarnwick-app://localhost/"]) {
      await waitFor(() => app.output().includes(`settings: refused a navigation to ${source}`), { what: `${source} refused` });
    }
    await settings.run(() => document.querySelectorAll("iframe").forEach((frame) => frame.remove()));

    const stored = (await settings.call("get_settings")).value;
    const written = Object.keys(stored).filter((key) => key.startsWith("from_"));
    assert.deepEqual(written, ["from_top_document"]);
  });

  it("answers calls of any nesting, size or escape, says in the log why it refused one, and goes on", async () => {
    const recorder = await app.window("recorder");
    const settings = await app.window("settings");
    await recorder.run(async () => {
      window.shapes = [];
      await window.__tarnwickBridge.listen("probe:shape", (event) => window.shapes.push(JSON.stringify(event.payload)));
    });
    const logBefore = app.output().length;
    // Written as JSON text in the page: JSON.stringify would not write most of them.
    const { value: answers } = await settings.run(async () => {
      const nested = (levels) => "[".repeat(levels) + "1" + "]".repeat(levels);
      const shapes = {
        "depth 10": nested(10),
        "depth 20K": nested(20_000),
        "depth 100K": nested(100_000),
        "16 MB": `"${"x".repeat(16_000_000)}"`,
        "lone surrogate": '"a\\ud800b"',
      };
      const calls = {
        emit: (payload) => ["plugin:event|emit", `{"event":"probe:shape","payload":${payload}}`],
        emit_to: (payload) => ["plugin:event|emit_to", `{"target":"recorder","event":"probe:shape","payload":${payload}}`],
        set_setting: (value) => ["set_setting", `{"key":"shape","value":${value}}`],
      };
      const answers = {};
      for (const [shape, text] of Object.entries(shapes)) {
        for (const [name, make] of Object.entries(calls)) {
          answers[`${name} ${shape}`] = await window.__tarnwickBridge.invokeWithArgsText(...make(text)).then(
            (value) => ({ ok: true, value }),
            (value) => ({ ok: false, value }),
          );
        }
      }
      return answers;
    });
    const tooDeep = { ok: false, value: "the message nests deeper than 64 levels" };
    const loneSurrogate = (key, command) => ({
      ok: false,
      value: `invalid argument \`${key}\` of command \`${command}\`: the text holds a UTF-16 surrogate without its pair, which is no Unicode character`,
    });
    const tooLong = Object.values(answers).filter((answer) => /^the message is too long: \d+ bytes, a call may have 4194304$/.test(answer.value));
    assert.equal(tooLong.length, 3, JSON.stringify(answers));
    // What a refused call was to do does not happen: the log says why.
    const refusedInTheLog = app.output().slice(logBefore).match(/\[ipc\] refused a call of the settings window: the message is too long: \d+ bytes, a call may have 4194304\n/g);
    assert.equal(refusedInTheLog?.length, 3, app.output().slice(logBefore));
    const rest = Object.fromEntries(Object.entries(answers).filter(([name]) => !name.endsWith("16 MB")));
    assert.deepEqual(rest, {
      "emit depth 10": { ok: true, value: null },
      "emit_to depth 10": { ok: true, value: null },
      "set_setting depth 10": { ok: false, value: "invalid argument `value` of command `set_setting`: expected a string, got an array" },
      "emit depth 20K": tooDeep,
      "emit_to depth 20K": tooDeep,
      "set_setting depth 20K": tooDeep,
      "emit depth 100K": tooDeep,
      "emit_to depth 100K": tooDeep,
      "set_setting depth 100K": tooDeep,
      "emit lone surrogate": loneSurrogate("payload", "plugin:event|emit"),
      "emit_to lone surrogate": loneSurrogate("payload", "plugin:event|emit_to"),
      "set_setting lone surrogate": loneSurrogate("value", "set_setting"),
    });
    // The two events that were sent arrived whole; the program goes on.
    await waitFor(async () => (await recorder.run(() => window.shapes.length)).value === 2, { what: "two events" });
    assert.deepEqual((await recorder.run(() => window.shapes)).value, ["[[[[[[[[[[1]]]]]]]]]]", "[[[[[[[[[[1]]]]]]]]]]"]);
    const stored = await settings.call("get_settings");
    assert.equal(stored.ok, true);
    assert.equal(stored.value.shape, undefined);
  });
});

describe("progress channels", () => {
  let models;
  before(async () => {
    // A model file served in three separate chunks.
    models = await webServer(async (_, response) => {
      response.setHeader("content-length", "3072");
      for (let i = 0; i < 3; i += 1) {
        response.write(Buffer.alloc(1024, i));
        await sleep(150);
      }
      response.end();
    });
    const settings = await app.window("settings");
    const catalogue = (await settings.call("get_models_config")).value;
    catalogue.asr.url = `${models.origin}/model.bin`;
    await writeFile(join(app.home, ".tarnwick", "models.json"), JSON.stringify(catalogue));
  });
  after(async () => {
    await models?.close();
  });

  it("delivers an event and the channel's messages in order, all before the reply", async () => {
    const settings = await app.window("settings");
    const modelId = JSON.parse(await readFile(join(app.home, ".tarnwick", "models.json"), "utf8")).asr.model_id;
    const { value: order } = await settings.run(async (modelId) => {
      const bridge = window.__tarnwickBridge;
      const order = [];
      await bridge.listen("probe:started", () => order.push("event"));
      const channel = new bridge.Channel((message) => order.push(message.event));
      const emitted = bridge.emit("probe:started").then(() => order.push("emit answered"));
      const download = bridge.invoke("download_model", { modelId, onProgress: channel }).then(
        () => order.push("reply"),
        (error) => order.push(`rejected: ${JSON.stringify(error)}`),
      );
      await Promise.all([emitted, download]);
      return order;
    }, modelId);
    assert.deepEqual(order.slice(0, 2), ["event", "emit answered"]);
    assert.deepEqual(order.slice(2), ["Progress", "Progress", "Progress", "Complete", "reply"]);
  });
});

describe("a command that fails with an exception", () => {
  it("rejects the page's call with a bare text, and later calls are answered", async () => {
    const settings = await app.window("settings");
    const answer = await settings.call(FAULTY_COMMAND);
    assert.equal(answer.ok, false);
    assert.match(answer.value, new RegExp(`^command ${FAULTY_COMMAND} failed: `));
    assert.equal((await settings.call("reset_hotkey_state")).ok, true, "the command thread goes on");
    assert.equal((await settings.call("get_settings")).ok, true);
  });
});

describe("a page from another origin", () => {
  it("gets every command refused", async () => {
    const settings = await app.window("settings");
    await settings.run((target) => {
      location.href = target;
    }, `${foreign.origin}/page`);
    await waitFor(async () => (await settings.url()) === `${foreign.origin}/page`, { what: "the outside page" });
    const post = (command) =>
      settings.run(
        (command) =>
          window.webkit.messageHandlers.tarnwick.postMessage(JSON.stringify({ cmd: command, args: {} })),
        command,
      );
    for (const command of ["get_settings", "set_setting", "download_model"]) {
      const { value } = await post(command);
      assert.equal(value.ok, false, command);
      assert.match(value.value, new RegExp(`^Command ${command} not allowed`));
    }
    for (const command of ["plugin:app|version", "plugin:event|listen", "plugin:window|hide"]) {
      const { value } = await post(command);
      assert.deepEqual([value.ok, value.value], [false, `Command ${command} not allowed by ACL`]);
    }
  });
});

describe("a start without --automation", () => {
  it("opens no inspector port and takes no test flag", async () => {
    const port = await freePort();
    // The probe's call of get_settings is answered: the fault was not injected.
    const plain = await startProbed(PROGRAM, "get_settings", {
      args: ["--automation-fault=get_settings"],
      env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` },
    });
    try {
      assert.equal(await canConnect(port), false, "the inspector port is closed");
    } finally {
      await plain.stop();
    }
  });
});
