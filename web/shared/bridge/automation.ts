// Under WebDriver only (the program allows it only when started with
// "--automation"), the bridge is reachable from test scripts as
// `window.__tarnwickBridge`, so the tests of the real program call the same
// code the pages do.
import { Channel, invoke } from "./core";
import { emit, emitTo, listen, once } from "./event";
import { call, callTextWithArgsText } from "./transport";
import { getCurrentWindow } from "./window";

/** A call whose arguments are given as JSON text, sent as this page's calls are. */
function invokeWithArgsText(command: string, argsText: string): Promise<unknown> {
  return call(callTextWithArgsText(command, argsText));
}

if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined") {
  Object.defineProperty(window, "__tarnwickBridge", {
    value: Object.freeze({ invoke, invokeWithArgsText, Channel, listen, once, emit, emitTo, getCurrentWindow }),
  });
}
