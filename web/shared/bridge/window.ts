// The page's own window. Its operations always act on the window whose page
// calls them: the shell knows which one that is.
import { invoke } from "./core";

export interface AppWindow {
  /** The window's label ("settings" or "recorder"). */
  readonly label: string;
  hide(): Promise<void>;
  minimize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  /** Starts a window move by the pointer (call it from a primary-button press). */
  startDragging(): Promise<void>;
}

function windowCommand<T = void>(command: string): () => Promise<T> {
  return () => invoke<T>(`plugin:window|${command}`);
}

const current: AppWindow = {
  get label() {
    return typeof window === "undefined" ? "" : (window.__tarnwickWindowLabel ?? "");
  },
  hide: windowCommand("hide"),
  minimize: windowCommand("minimize"),
  isMaximized: windowCommand<boolean>("is_maximized"),
  maximize: windowCommand("maximize"),
  unmaximize: windowCommand("unmaximize"),
  toggleMaximize: windowCommand("internal_toggle_maximize"),
  startDragging: windowCommand("start_dragging"),
};

export function getCurrentWindow(): AppWindow {
  return current;
}
