import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";
import { languageModel as fakeLanguageModel, speechModel as fakeSpeechModel } from "../testing/fakeBackend";
import { installFakeCloud, type FakeCloud } from "../testing/fakeCloud";
import { SETTINGS_RETRY_DELAY_MS, runStartup, type StartView } from "./startup";

let bridge: FakeBridge;
let cloud: FakeCloud;
let shown: StartView[];

const speechModel = (status: string) => ({ ...fakeSpeechModel, status });
const languageModel = { ...fakeLanguageModel, status: "ready" };

beforeEach(() => {
  bridge = installFakeBridge();
  cloud = installFakeCloud();
  shown = [];
  bridge.handle("set_setting", () => null);
  bridge.handle("plugin:autostart|enable", () => null);
  bridge.handle("get_available_models", () => [speechModel("ready"), languageModel]);
  bridge.handle("load_asr_model", () => null);
});
afterEach(() => cloud.uninstall());

/** The commands in order, each with its arguments where they matter. */
function commands(): string[] {
  return bridge.calls.map(({ command, args }) =>
    command === "set_setting" ? `set_setting ${args.key}=${args.value}` : command === "load_asr_model" ? `load_asr_model ${args.modelType}` : command,
  );
}

async function start(settings: Record<string, string | undefined>) {
  bridge.handle("get_settings", () => settings);
  await runStartup((view) => shown.push(view));
}

describe("start-up sequence", () => {
  it.each([
    {
      name: "first start: the onboarding, and nothing else",
      settings: {},
      view: "onboarding",
      commands: ["get_settings"],
    },
    {
      name: "onboarding not exactly true",
      settings: { onboarding_complete: "TRUE" },
      view: "onboarding",
      commands: ["get_settings"],
    },
    {
      name: "launch at login turned on once, then the model loaded",
      settings: { onboarding_complete: "true" },
      view: "main",
      commands: [
        "get_settings",
        "plugin:autostart|enable",
        "set_setting autostart_initialized=true",
        "get_available_models",
        "load_asr_model whisper-large-v3-turbo",
      ],
    },
    {
      name: "launch at login already initialized: not touched, model loaded in cloud mode too",
      settings: { onboarding_complete: "true", autostart_initialized: "true", asr_source: "cloud" },
      view: "main",
      commands: ["get_settings", "get_available_models", "load_asr_model whisper-large-v3-turbo"],
    },
  ])("$name", async ({ settings, view, commands: expected }) => {
    await start(settings);
    expect(shown).toEqual([view]);
    expect(commands().filter((command) => !command.startsWith("plugin:event"))).toEqual(
      view === "main" ? [...expected, "get_settings"] : expected,
    );
  });

  it("does not load a model that is not downloaded, nor one the list cannot give", async () => {
    bridge.handle("get_available_models", () => [speechModel("not_downloaded"), languageModel]);
    await start({ onboarding_complete: "true", autostart_initialized: "true" });
    bridge.handle("get_available_models", () => {
      throw { message: "catalogue unreadable" };
    });
    await start({ onboarding_complete: "true", autostart_initialized: "true" });
    bridge.handle("get_available_models", () => [languageModel]);
    await start({ onboarding_complete: "true", autostart_initialized: "true" });
    expect(shown).toEqual(["main", "main", "main"]);
    expect(bridge.callsOf("load_asr_model")).toHaveLength(0);
  });

  it("shows the main layout only once the model has loaded, and also when the load fails", async () => {
    let finishLoad!: (fail: boolean) => void;
    bridge.handle(
      "load_asr_model",
      () =>
        new Promise((resolve, reject) => {
          finishLoad = (fail) => (fail ? reject({ message: "Failed to load Whisper model: bad file" }) : resolve(null));
        }),
    );
    bridge.handle("get_settings", () => ({ onboarding_complete: "true", autostart_initialized: "true" }));
    const done = runStartup((view) => shown.push(view));
    await vi.waitFor(() => expect(bridge.callsOf("load_asr_model")).toHaveLength(1));
    expect(shown).toEqual([]);
    finishLoad(true);
    await done;
    expect(shown).toEqual(["main"]);
  });

  it("logs a failed launch-at-login step and still marks it done, so it is tried only once", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handle("plugin:autostart|enable", () => {
      throw "autostart service unavailable";
    });
    bridge.handle("set_setting", () => {
      throw { message: "database is locked" };
    });
    await start({ onboarding_complete: "true" });
    expect(logged).toHaveBeenCalledWith("autostart enable failed:", "autostart service unavailable");
    expect(commands()).toContain("set_setting autostart_initialized=true");
    expect(shown).toEqual(["main"]);
  });

  it.each([
    { name: "a first read that fails is tried again once", failures: 1, views: ["main"], reads: 3, rejection: undefined },
    {
      name: "two failed reads reject with the second failure, showing and writing nothing",
      failures: 2,
      views: [],
      reads: 2,
      rejection: "database is locked (2)",
    },
  ])("$name", async ({ failures, views, reads, rejection }) => {
    vi.useFakeTimers();
    let failed = 0;
    bridge.handle("get_settings", () => {
      if (failed < failures) {
        failed += 1;
        throw { message: `database is locked (${failed})` };
      }
      return { onboarding_complete: "true", autostart_initialized: "true" };
    });
    const done = runStartup((next) => shown.push(next)).then(
      () => undefined,
      (error: { message: string }) => error.message,
    );
    await vi.advanceTimersByTimeAsync(SETTINGS_RETRY_DELAY_MS - 1);
    expect(bridge.callsOf("get_settings")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toBe(rejection);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(views);
    expect(bridge.callsOf("get_settings")).toHaveLength(reads);
    if (rejection) expect(commands().filter((command) => !command.startsWith("get_settings"))).toEqual([]);
  });

  it("fetches the configuration after the main layout shows, only for a signed-in user", async () => {
    cloud.route("GET /api/v1/config", { body: { prompt_general: "Be brief." } });
    bridge.handle("write_prompt_file", () => null);
    await start({ onboarding_complete: "true", autostart_initialized: "true" });
    expect(cloud.requests).toHaveLength(0);

    bridge.handle("get_settings", () => ({ onboarding_complete: "true", autostart_initialized: "true", auth_token: "tok-1" }));
    await runStartup((view) => shown.push(view));
    await vi.waitFor(() => expect(bridge.callsOf("write_prompt_file")).toHaveLength(1));
    expect(cloud.requestsTo("/api/v1/config")).toHaveLength(1);
  });
});
