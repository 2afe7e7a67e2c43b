// The wrappers that do more than forward: argument keys, absent versus null,
// the download's channel, event payloads and rejection texts.
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import {
  downloadModel,
  getHistory,
  onBackendEvent,
  rejectionText,
  saveHistory,
  setDictateOptions,
  startRecording,
  updateTrayLanguage,
  writePromptFile,
  type DownloadEvent,
} from "@shared/backend";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ windowLabel: "recorder" });
});

describe("backend commands", () => {
  it("send camelCase keys, leave out what is undefined and keep null", async () => {
    bridge.handle("save_history", () => 7);
    bridge.handle("get_history", () => []);
    bridge.handle("set_dictate_options", () => null);

    const stored = saveHistory({ rawText: "hello", polishedText: null, audioPath: "1700000000000.opus" });
    await expect(stored).resolves.toBe(7);
    const saved = bridge.lastCall("save_history")!.args;
    expect(saved).toStrictEqual({ rawText: "hello", polishedText: null, audioPath: "1700000000000.opus" });
    expect("sourceApp" in saved).toBe(false);

    await getHistory();
    expect(bridge.lastCall("get_history")!.args).toStrictEqual({});
    await getHistory({ limit: 30, offset: 60 });
    expect(bridge.lastCall("get_history")!.args).toStrictEqual({ limit: 30, offset: 60 });

    await expect(setDictateOptions("refined", null)).resolves.toBeUndefined();
    const options = bridge.lastCall("set_dictate_options")!.args;
    expect(options).toStrictEqual({ polishPreset: "refined", translateTo: null });
  });

  it("send the seven tray texts under their own keys", async () => {
    bridge.handle("update_tray_language", () => null);
    await updateTrayLanguage({
      settingsText: "Paramètres",
      historyText: "Historique",
      dictionaryText: "Dictionnaire",
      accountText: "Compte",
      aboutText: "À propos",
      checkUpdatesText: "Rechercher des mises à jour",
      quitText: "Quitter",
    });
    expect(Object.keys(bridge.lastCall("update_tray_language")!.args)).toEqual([
      "settingsText",
      "historyText",
      "dictionaryText",
      "accountText",
      "aboutText",
      "checkUpdatesText",
      "quitText",
    ]);
  });

  it("hand the download's progress to the callback before the answer", async () => {
    const seen: string[] = [];
    bridge.handle("download_model", (args) => {
      const progress = { event: "Progress", data: { downloaded: 5, total: 10, percent: 50 } };
      bridge.sendChannel(args.onProgress, progress);
      bridge.sendChannel(args.onProgress, { event: "Complete" });
      return null;
    });
    await downloadModel("ggml-small", (event: DownloadEvent) =>
      seen.push(event.event === "Progress" ? `Progress ${event.data.percent}` : event.event),
    );
    seen.push("answer");
    expect(seen).toEqual(["Progress 50", "Complete", "answer"]);
    expect(bridge.lastCall("download_model")!.args.modelId).toBe("ggml-small");
  });

  it("reject with the backend's value as it is", async () => {
    bridge.handle("start_recording", () => {
      throw { message: "not_signed_in" };
    });
    bridge.handle("write_prompt_file", () => {
      throw "unknown prompt key: nope";
    });
    await expect(startRecording()).rejects.toEqual({ message: "not_signed_in" });
    await expect(writePromptFile("nope", "x")).rejects.toBe("unknown prompt key: nope");
  });
});

describe("backend events", () => {
  it("give the handler the payload until it stops listening", async () => {
    const levels: number[] = [];
    const stop = await onBackendEvent("audio:level", (level) => levels.push(level));
    bridge.emit("audio:level", 0.25);
    bridge.emit("audio:level", 1);
    stop();
    bridge.emit("audio:level", 0.5);
    expect(levels).toEqual([0.25, 1]);
  });
});

describe("rejectionText", () => {
  it("is an AppError's message, a bare text itself, or the value as text", () => {
    expect(rejectionText({ message: "Not recording" })).toBe("Not recording");
    expect(rejectionText("Command plugin:window|set_title not allowed by ACL")).toBe(
      "Command plugin:window|set_title not allowed by ACL",
    );
    expect(rejectionText({ message: 3 })).toBe("[object Object]");
    expect(rejectionText(undefined)).toBe("undefined");
  });
});
