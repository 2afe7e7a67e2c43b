// What a WebDriver test does in the settings window's page: settings stored
// and read through the page's own bridge, buttons clicked by their text or
// label, fields typed into as a user types, texts waited for.
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";

export async function store(page, settings) {
  for (const [key, value] of Object.entries(settings)) {
    const answer = await page.call("set_setting", { key, value });
    assert.equal(answer.ok, true, `set_setting ${key}: ${JSON.stringify(answer.value)}`);
  }
}

/** The page's own `invoke`, asserted to succeed: its answer. */
export async function invokeOk(page, command, args = {}) {
  const answer = await page.call(command, args);
  assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/**
 * Clicks the button (or menu item) whose text or accessible label is `name`,
 * inside the element `within` selects (default: the whole page).
 */
export async function click(page, name, within = "body") {
  const { ok, value } = await page.run(
    (name, within) => {
      const scope = document.querySelector(within);
      const target = [...(scope?.querySelectorAll("button, [role=button], [role=menuitem]") ?? [])].find(
        (element) => element.textContent.trim() === name || element.getAttribute("aria-label") === name,
      );
      if (!target) throw new Error(`no button ${name} in ${within}`);
      target.click();
    },
    name,
    within,
  );
  assert.equal(ok, true, String(value));
}

/** Types `text` into the field with this placeholder, key by key, replacing what it held. */
export async function type(page, placeholder, text) {
  await page.focus();
  const field = await page.app.browser.$(`input[placeholder="${placeholder}"]`);
  await field.setValue(text);
}

export const textOf = async (page, selector = "body") =>
  (await page.run((selector) => document.querySelector(selector)?.innerText ?? "", selector)).value ?? "";

export async function waitForText(page, text, { selector = "body", what = text } = {}) {
  await waitFor(async () => (await textOf(page, selector)).includes(text), { what, timeout: 15_000 });
}

/**
 * Starts the capture of the hotkey in this row of the Settings tab ("Dictating
 * Hotkey"), as a click on its control does, and waits until it waits for keys.
 */
export async function startHotkeyCapture(page, row) {
  const { ok, value } = await page.run((row) => {
    const label = [...document.querySelectorAll("main div")].find((element) => element.firstChild?.textContent === row);
    label.parentElement.querySelector("[role=button]").click();
  }, row);
  assert.equal(ok, true, String(value));
  await waitForText(page, "Press keys...", { selector: "main" });
}

/** Loads the page again (its start-up runs again) and waits for the new page's main layout. */
export async function reload(page) {
  // The old page is marked, so that its main layout is not taken for the new one's.
  await page.run(() => {
    window.__reloading = true;
    setTimeout(() => location.reload(), 0);
  });
  await waitFor(
    async () => {
      try {
        return (await page.run(() => !window.__reloading && document.readyState === "complete" && !!document.querySelector("nav"))).value;
      } catch {
        return false;
      }
    },
    { what: "the main layout after a reload" },
  );
}
