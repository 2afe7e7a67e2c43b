// The backend events a page receives, as the test sees them.

/**
 * Records the given events as `page` receives them, in `window.seen`; an
 * earlier recording in the page ends.
 */
export async function recordEvents(page, events) {
  await page.run(async (events) => {
    for (const stop of window.recording ?? []) stop();
    window.seen = [];
    window.recording = [];
    for (const event of events) window.recording.push(await window.__tarnwickBridge.listen(event, (e) => window.seen.push(e.event)));
  }, events);
  return {
    seen: async () => (await page.run(() => window.seen)).value,
    clear: () => page.run(() => (window.seen = [])),
  };
}
