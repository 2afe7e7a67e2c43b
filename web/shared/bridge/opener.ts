// The opener plugin: hands a URL to the system's default handler. Only
// https, http, mailto and tel URLs are opened, and only without `openWith`.
import { invoke } from "./core";

export async function openUrl(url: string, openWith?: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url, with: openWith });
}
