// The process plugin: ending or restarting the application.
import { invoke } from "./core";

export async function exit(code = 0): Promise<void> {
  await invoke("plugin:process|exit", { code });
}

/** Ends this process and starts the application again. */
export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}
