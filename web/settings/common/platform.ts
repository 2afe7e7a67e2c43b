/** True when the page runs on a Mac, as its browser's user agent tells. */
export function isMac(): boolean {
  return typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");
}
