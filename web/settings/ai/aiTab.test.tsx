import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { settle } from "@shared/testing/settle";
import { installFakeBackend, speechModel, type FakeBackend } from "../testing/fakeBackend";
import { installFakeModels, type FakeModels } from "../testing/fakeModels";
import { AiProcessingTab } from "./AiProcessingTab";
import { localChoiceStore } from "./localMode";
import { speechModelStore } from "./modelDownload";
import { formatModelSize } from "./models";
import { useAsrModel } from "./useAsrModel";

let backend: FakeBackend;
let models: FakeModels;

beforeEach(() => {
  backend = installFakeBackend({ asr_source: "cloud", auto_polish: "true" });
  models = installFakeModels(backend);
  speechModelStore.set({ model: undefined, downloading: false, percent: 0, error: undefined });
  localChoiceStore.set({ pending: false, switching: false, failure: undefined });
});

async function openTab() {
  const view = render(<AiProcessingTab />);
  await screen.findByText("Speech Recognition");
  await settle();
  return view;
}

const modeSelect = () => screen.getByRole("combobox", { name: "Transcription Mode" }) as HTMLSelectElement;
const chooseMode = (value: string) => act(async () => void fireEvent.change(modeSelect(), { target: { value } }));
const asrWrites = () => backend.bridge.callsOf("set_setting").filter((call) => call.args.key === "asr_source").map((call) => call.args.value);
const loads = () => backend.bridge.callsOf("load_asr_model").map((call) => call.args.modelType);
const shownMode = () => modeSelect().selectedOptions[0].text;

describe("AI processing tab", () => {
  it.each([
    [{ asr_source: "local" }, "Local (private)", "Audio is transcribed on this device and never uploaded."],
    [{ asr_source: "LOCAL" }, "Cloud (recommended)", "Audio is transcribed in the cloud for best quality."],
    [{ asr_source: undefined }, "Cloud (recommended)", "Audio is transcribed in the cloud for best quality."],
  ])("shows the stored mode %j as %s", async (stored, mode, description) => {
    if (stored.asr_source === undefined) delete (backend.settings as Record<string, string>).asr_source;
    else backend.settings.asr_source = stored.asr_source;
    await openTab();
    expect(shownMode()).toBe(mode);
    expect(screen.getByText(description)).toBeTruthy();
  });

  it.each([
    ["true", "Enabled"],
    ["TRUE", "Disabled"],
    [undefined, "Disabled"],
  ])("shows auto_polish %s as %s and writes a choice", async (stored, shown) => {
    if (stored === undefined) delete (backend.settings as Record<string, string>).auto_polish;
    else backend.settings.auto_polish = stored;
    await openTab();
    const select = screen.getByRole("combobox", { name: "AI Polish" }) as HTMLSelectElement;
    expect(select.selectedOptions[0].text).toBe(shown);
    fireEvent.change(select, { target: { value: shown === "Enabled" ? "false" : "true" } });
    await settle();
    expect(backend.settings.auto_polish).toBe(shown === "Enabled" ? "false" : "true");
  });

  it("labels the model with its size in whole mebibytes", async () => {
    expect(formatModelSize(574_000_000)).toBe("547 MB");
    expect(formatModelSize(0)).toBe("0 MB");
    await openTab();
    expect(screen.getByText("On-device transcription · 547 MB")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Download" })).toBeTruthy();
  });

  it("shows Loading... until the settings arrive, while the model list is read at once", async () => {
    backend.bridge.handle("get_settings", () => new Promise(() => {}));
    render(<AiProcessingTab />);
    await settle();
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(backend.bridge.callsOf("get_available_models")).toHaveLength(1);
  });

  it("with the model on disk, switches to local without a download, shown pending until the model has loaded", async () => {
    models.onDisk = true;
    const load = backend.bridge.hold("load_asr_model");
    await openTab();
    expect(screen.getByText("✓ Downloaded")).toBeTruthy();
    await chooseMode("local");
    expect(asrWrites()).toEqual(["local"]);
    expect(loads()).toEqual(["whisper-large-v3-turbo"]);
    expect(shownMode()).toBe("Local (private) — pending");
    expect(modeSelect().disabled).toBe(true);
    await act(async () => load.resolve());
    expect(shownMode()).toBe("Local (private)");
    expect(backend.bridge.callsOf("download_model")).toHaveLength(0);

    await chooseMode("cloud");
    expect(asrWrites()).toEqual(["local", "cloud"]);
    expect(shownMode()).toBe("Cloud (recommended)");
    expect(backend.bridge.commands().filter((command) => command.includes("unload"))).toEqual([]);
  });

  it("downloads with progress when local is chosen, then switches to local", async () => {
    const download = models.holdDownload();
    await openTab();
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await settle();
    expect(shownMode()).toBe("Local (private) — pending");
    expect(screen.getByText(/Until then, audio is transcribed in the cloud/)).toBeTruthy();
    expect(backend.bridge.lastCall("download_model")?.args.modelId).toBe("whisper-large-v3-turbo");
    const bar = () => (screen.getByRole("progressbar").firstChild as HTMLElement).style.width;
    await download.progress(0);
    expect(screen.getByText("0%")).toBeTruthy();
    await download.progress(42.6);
    expect(screen.getByText("43%")).toBeTruthy();
    expect(bar()).toBe("42.6%");
    await download.progress(104.2);
    expect(screen.getByText("104%")).toBeTruthy();
    expect(bar()).toBe("100%");
    await download.send({ event: "Extracting" });
    await download.send({ event: "Complete" });
    expect(asrWrites()).toEqual([]);
    await download.finish();
    expect(asrWrites()).toEqual(["local"]);
    expect(loads()).toEqual(["whisper-large-v3-turbo"]);
    expect(shownMode()).toBe("Local (private)");
    expect(screen.getByText("✓ Downloaded")).toBeTruthy();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("keeps a failed download's local choice pending, never active, until a retry succeeds or cloud is chosen", async () => {
    const download = models.holdDownload();
    await openTab();
    await chooseMode("local");
    await download.finish({ message: "Download failed: HTTP 404 Not Found" });
    expect(screen.getByText("Download failed: Download failed: HTTP 404 Not Found")).toBeTruthy();
    expect(asrWrites()).toEqual([]);
    expect(shownMode()).toBe("Local (private) — pending");

    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await settle();
    expect(screen.queryByText(/Download failed/)).toBeNull();
    await download.send({ event: "Error", data: { message: "disk full" } });
    expect(screen.getByText("Download failed: disk full")).toBeTruthy();
    await download.finish("connection reset");
    expect(screen.getByText("Download failed: connection reset")).toBeTruthy();

    await chooseMode("cloud");
    expect(shownMode()).toBe("Cloud (recommended)");
    expect(asrWrites()).toEqual(["cloud"]);
  });

  it("shows a failed model load and puts the previous mode back", async () => {
    models.onDisk = true;
    backend.bridge.handle("load_asr_model", () => {
      throw { message: "Failed to load Whisper model: invalid model file" };
    });
    await openTab();
    await chooseMode("local");
    expect(asrWrites()).toEqual(["local", "cloud"]);
    expect(backend.settings.asr_source).toBe("cloud");
    expect(shownMode()).toBe("Cloud (recommended)");
    expect(screen.getByText("Local mode could not start: Failed to load Whisper model: invalid model file")).toBeTruthy();
  });

  it("keeps the choice pending when local cannot be stored", async () => {
    models.onDisk = true;
    backend.bridge.handle("set_setting", () => {
      throw { message: "database is locked" };
    });
    await openTab();
    await chooseMode("local");
    expect(loads()).toEqual([]);
    expect(shownMode()).toBe("Local (private) — pending");
    expect(screen.getByText("Local mode could not start: database is locked")).toBeTruthy();
  });

  it("does not switch back to local when the download ends after cloud was chosen again", async () => {
    const download = models.holdDownload();
    await openTab();
    await chooseMode("local");
    expect(modeSelect().disabled).toBe(false);
    expect([...modeSelect().options].find((option) => option.value === "local")!.disabled).toBe(true);
    await chooseMode("cloud");
    expect(shownMode()).toBe("Cloud (recommended)");
    await download.progress(90);
    await download.finish();
    expect(asrWrites()).toEqual(["cloud"]);
    expect(loads()).toEqual([]);
    expect(shownMode()).toBe("Cloud (recommended)");
  });

  it("carries a download across visits: a later visit shows it pending and a cloud choice there wins", async () => {
    const download = models.holdDownload();
    const first = await openTab();
    await chooseMode("local");
    await download.progress(30);
    first.unmount();
    await openTab();
    expect(shownMode()).toBe("Local (private) — pending");
    expect(screen.getByText("30%")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Download" })).toBeNull();
    await chooseMode("cloud");
    await download.finish();
    expect(backend.bridge.callsOf("download_model")).toHaveLength(1);
    expect(asrWrites()).toEqual(["cloud"]);
    expect(shownMode()).toBe("Cloud (recommended)");
    expect(screen.getByText("✓ Downloaded")).toBeTruthy();
  });

  it.each([
    { outcome: "succeeds", failure: undefined, shown: "✓ Downloaded", offered: false },
    {
      outcome: "fails",
      failure: { message: "Download failed: HTTP 500 Internal Server Error" },
      shown: "Download failed: Download failed: HTTP 500 Internal Server Error",
      offered: true,
    },
  ])("when a download an earlier visit started $outcome, a later visit reads the model list again", async ({ failure, shown, offered }) => {
    const download = models.holdDownload();
    const first = await openTab();
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await settle();
    await download.progress(30);
    first.unmount();
    await openTab();
    expect(screen.getByText("30%")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Download" })).toBeNull();
    const readsBefore = backend.bridge.callsOf("get_available_models").length;

    await download.finish(failure);
    expect(backend.bridge.callsOf("get_available_models")).toHaveLength(readsBefore + 1);
    expect(screen.queryByText("30%")).toBeNull();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Download" }) !== null).toBe(offered);
    if (offered) {
      fireEvent.click(screen.getByRole("button", { name: "Download" }));
      await settle();
      expect(backend.bridge.callsOf("download_model")).toHaveLength(2);
    } else {
      expect(backend.bridge.callsOf("download_model")).toHaveLength(1);
    }
  });

  it("keeps the newest model list when an older read answers last", async () => {
    const firstRead = backend.bridge.hold("get_available_models");
    const first = render(<AiProcessingTab />);
    await settle();
    first.unmount();
    models.onDisk = true;
    backend.bridge.handle("get_available_models", () => [{ ...speechModel, status: "ready" }]);
    await openTab();
    expect(screen.getByText("✓ Downloaded")).toBeTruthy();
    await act(async () => firstRead.resolve([{ ...speechModel, status: "not_downloaded" }]));
    expect(screen.getByText("✓ Downloaded")).toBeTruthy();
  });

  it("finishes the switch of a visit that has gone, and a later visit shows local", async () => {
    const download = models.holdDownload();
    const first = await openTab();
    await chooseMode("local");
    first.unmount();
    await download.finish();
    expect(asrWrites()).toEqual(["local"]);
    expect(loads()).toEqual(["whisper-large-v3-turbo"]);
    await openTab();
    expect(shownMode()).toBe("Local (private)");
  });

  it("without a model list, shows no model panel and only marks a local choice pending", async () => {
    backend.bridge.handle("get_available_models", () => {
      throw { message: "catalogue unreadable" };
    });
    await openTab();
    expect(screen.queryByText(/On-device transcription/)).toBeNull();
    await chooseMode("local");
    expect(shownMode()).toBe("Local (private) — pending");
    expect(backend.bridge.callsOf("download_model")).toHaveLength(0);
    expect(asrWrites()).toEqual([]);
  });
});

describe("useAsrModel", () => {
  it("refuses a second download while one runs, and reads the model list again after each", async () => {
    const download = models.holdDownload();
    const { result } = renderHook(() => useAsrModel());
    await settle();
    expect(result.current.model?.id).toBe("whisper-large-v3-turbo");
    let first!: Promise<boolean>;
    act(() => void (first = result.current.download()));
    await settle();
    expect(result.current.downloading).toBe(true);
    await expect(act(() => result.current.download())).resolves.toBe(false);
    expect(backend.bridge.callsOf("download_model")).toHaveLength(1);
    await download.progress(55);
    await download.finish();
    await expect(first).resolves.toBe(true);
    expect(result.current.downloading).toBe(false);
    expect(result.current.percent).toBe(55);
    expect(result.current.model?.status).toBe("ready");
    expect(backend.bridge.callsOf("get_available_models")).toHaveLength(2);
  });
});
