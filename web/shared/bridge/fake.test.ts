// The fake bridge that page tests stand on: answers, recorded calls, events
// and channel messages in the shell's order.
import { beforeEach, describe, expect, it } from "vitest";
import { Channel, emit, getCurrentWindow, invoke, listen, once } from "@shared/bridge";
import { fails, installFakeBridge, type FakeBridge } from "@shared/bridge/fake";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ windowLabel: "recorder" });
});

describe("fake bridge", () => {
  it("answers with handlers, rejects with thrown values as they are, and records calls in order", async () => {
    bridge.handle("get_settings", () => ({ language: "auto" }));
    bridge.handle("start_recording", () => {
      throw { message: "Already recording" };
    });
    await expect(invoke("get_settings")).resolves.toEqual({ language: "auto" });
    await expect(invoke("start_recording")).rejects.toEqual({ message: "Already recording" });
    await expect(invoke("set_setting", { key: "k", value: "v" })).rejects.toBe("fake bridge: no handler for set_setting");
    expect(bridge.calls.map((call) => call.command)).toEqual(["get_settings", "start_recording", "set_setting"]);
    expect(bridge.lastCall("set_setting")?.args).toEqual({ key: "k", value: "v" });
  });

  it("holds the calls of a command until the test answers them, and holds a later call again", async () => {
    const start = bridge.hold("start_recording");
    const settled: unknown[] = [];
    const first = invoke("start_recording").then((value) => settled.push(value));
    const second = invoke("start_recording").then((value) => settled.push(value));
    await new Promise((wake) => setTimeout(wake));
    expect(settled).toEqual([]);
    start.resolve();
    await Promise.all([first, second]);
    expect(settled).toEqual([null, null]);

    const third = invoke("start_recording");
    await new Promise((wake) => setTimeout(wake));
    start.reject({ message: "Already recording" });
    await expect(third).rejects.toEqual({ message: "Already recording" });
    bridge.handle("stop_recording", fails("Not recording"));
    await expect(invoke("stop_recording")).rejects.toEqual({ message: "Not recording" });
  });

  it("shows the page's commands apart from the event plumbing, to a watcher before each answer", async () => {
    const watched: string[] = [];
    bridge = installFakeBridge({
      onCall: (call) => watched.push(`${call.command} ${bridge.callsOf(call.command).length}`),
    });
    bridge.handle("get_settings", () => ({}));
    const stop = await listen("hotkey:start", () => {});
    await invoke("get_settings");
    stop();
    await invoke("get_settings");
    await emit("paste:last");
    expect(bridge.commands()).toEqual(["get_settings", "get_settings"]);
    expect(watched).toEqual(["get_settings 1", "get_settings 2"]);
  });

  it("delivers events to listeners until they stop, and once only once", async () => {
    const seen: unknown[] = [];
    const stop = await listen<number>("audio:level", (e) => seen.push(e.payload));
    await once("hotkey:start", (e) => seen.push(e.event));
    bridge.emit("audio:level", 0.5);
    bridge.emit("hotkey:start");
    bridge.emit("hotkey:start");
    stop();
    bridge.emit("audio:level", 0.7);
    expect(seen).toEqual([0.5, "hotkey:start"]);
    await new Promise((settle) => setTimeout(settle));
    expect(bridge.listeners().size).toBe(0);
    await emit("paste:last");
    expect(bridge.lastCall("plugin:event|emit")?.args).toEqual({ event: "paste:last", payload: null });
  });

  it("hands channels to handlers and delivers their messages before the answer", async () => {
    const order: string[] = [];
    bridge.handle("download_model", (args) => {
      bridge.sendChannel(args.onProgress, { event: "Progress" });
      bridge.sendChannel(args.onProgress, { event: "Complete" });
      return null;
    });
    const channel = new Channel<{ event: string }>((message) => order.push(message.event));
    await invoke("download_model", { modelId: "m", onProgress: channel });
    order.push("answer");
    expect(order).toEqual(["Progress", "Complete", "answer"]);
    expect(bridge.lastCall("download_model")?.args.onProgress).toBe(channel);
  });

  it("starts from nothing at each install and knows the window label", async () => {
    await listen("x", () => {});
    bridge.handle("get_settings", () => ({}));
    bridge = installFakeBridge();
    expect(bridge.calls).toHaveLength(0);
    expect(bridge.listeners().size).toBe(0);
    await expect(invoke("get_settings")).rejects.toMatch(/no handler/);
    expect(getCurrentWindow().label).toBe("settings");
  });
});
