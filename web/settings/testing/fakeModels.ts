// The model catalogue as the settings page's tests see it: the speech model
// is listed "ready" once its file is on disk, a download puts it there, and a
// held download waits for the test to send progress and finish it.
//
//   const models = installFakeModels(backend);
//   models.onDisk = true;                 // the list now says "ready"
//   const download = models.holdDownload();
//   await download.progress(42);          // a "Progress" message of 42 %
//   await download.finish();              // success: the file is on disk
//   await download.finish({ message: "Download failed: HTTP 404 Not Found" });
import { act } from "@testing-library/react";
import { languageModel, speechModel, type FakeBackend } from "./fakeBackend";

export interface HeldDownload {
  progress(percent: number): Promise<void>;
  send(message: unknown): Promise<void>;
  /** Success without an error, else a rejection with it. */
  finish(error?: unknown): Promise<void>;
}

export interface FakeModels {
  /** Whether the speech model's file is on disk. */
  onDisk: boolean;
  /** Holds every later download until the test finishes it. */
  holdDownload(): HeldDownload;
}

export function installFakeModels(backend: FakeBackend): FakeModels {
  const { bridge } = backend;
  const models: FakeModels = {
    onDisk: false,
    holdDownload() {
      const held = bridge.hold("download_model");
      const send = (message: unknown) =>
        act(async () => bridge.sendChannel(bridge.lastCall("download_model")?.args.onProgress, message));
      return {
        send,
        progress: (percent) => send({ event: "Progress", data: { downloaded: 1, total: 2, percent } }),
        finish: (error) =>
          act(async () => {
            if (error !== undefined) return held.reject(error);
            models.onDisk = true;
            held.resolve(null);
          }),
      };
    },
  };
  bridge.handle("get_available_models", () => [
    { ...speechModel, status: models.onDisk ? "ready" : "not_downloaded" },
    { ...languageModel },
  ]);
  bridge.handle("download_model", () => {
    models.onDisk = true;
    return null;
  });
  return models;
}
