// The window buttons' actions on the page's own window. Every failure is
// ignored: a button that cannot act simply does nothing.
import { getCurrentWindow } from "@shared/bridge";

const ignore = () => {};

/** Close hides the window: the page, its view and its tab stay, and the tray brings it back. */
export function hideWindow(): Promise<void> {
  return getCurrentWindow().hide().catch(ignore);
}

export function minimizeWindow(): Promise<void> {
  return getCurrentWindow().minimize().catch(ignore);
}

/** Maximizes, or unmaximizes a maximized window; a failed query counts as not maximized. */
export async function toggleMaximized(): Promise<void> {
  const current = getCurrentWindow();
  const maximized = await current.isMaximized().catch(() => false);
  await (maximized ? current.unmaximize() : current.maximize()).catch(ignore);
}
