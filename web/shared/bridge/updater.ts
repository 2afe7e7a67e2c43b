// The self-updater plugin: checks the update manifest and downloads, verifies
// and installs the update it found.
import { Channel, invoke } from "./core";

/** Progress of `downloadAndInstall`: one start, one progress per chunk, one finish. */
export type UpdateDownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdateInfo {
  /** The version that would be installed. */
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  rawJson: Record<string, unknown>;
}

export class Update implements UpdateInfo {
  readonly version: string;
  readonly currentVersion: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;

  constructor(info: UpdateInfo) {
    this.version = info.version;
    this.currentVersion = info.currentVersion;
    this.date = info.date;
    this.body = info.body;
    this.rawJson = info.rawJson;
  }

  /**
   * Downloads this update, checks its signature and installs it. The version
   * goes along, so what is installed is the update offered, whichever check
   * the backend heard last.
   */
  async downloadAndInstall(onEvent?: (event: UpdateDownloadEvent) => void): Promise<void> {
    const channel = new Channel<UpdateDownloadEvent>(onEvent);
    await invoke("plugin:updater|download_and_install", { version: this.version, onEvent: channel });
  }
}

/** The newer version the manifest offers, or null when this one is current. */
export async function check(): Promise<Update | null> {
  const info = await invoke<UpdateInfo | null>("plugin:updater|check");
  return info ? new Update(info) : null;
}
