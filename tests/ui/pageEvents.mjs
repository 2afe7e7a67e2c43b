// The backend events a page receives, as the test sees them.

/** Records the given events as `page` receives them, in `window.seen`. */
export async function recordEvents(page, events) {
  await page.run(async (events) => {
    window.seen = [];
    for (const event of events) await window.__tarnwickBridge.listen(event, (e) => window.seen.push(e.event));
  }, events);
  return {
    seen: async () => (await page.run(() => window.seen)).value,
    clear: () => page.run(() => (window.seen = [])),
  };
}
