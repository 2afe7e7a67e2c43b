// The page side of the desktop shell's bridge. Plugin wrappers are imported
// from their own modules: "@shared/bridge/<plugin>".
export { Channel, invoke } from "./core";
export { emit, emitTo, listen, once, type BridgeEvent, type UnlistenFn } from "./event";
export { getCurrentWindow, type AppWindow } from "./window";
import "./automation";
