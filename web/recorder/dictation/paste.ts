// Pasting a text into the application in front: through the clipboard and a
// simulated paste keystroke, keeping the user's clipboard text.
import { simulatePaste } from "@shared/backend";
import { readText, writeText } from "@shared/bridge/clipboard-manager";

/** The wait between the simulated paste and putting the user's text back. */
const WRITE_BACK_WAIT_MS = 100;

export const sleep = (ms: number) => new Promise<void>((wake) => setTimeout(wake, ms));

/** The clipboard's text, or null when it holds none (an image, files) or cannot be read. */
async function clipboardText(): Promise<string | null> {
  try {
    const text = await readText();
    return typeof text === "string" && text !== "" ? text : null;
  } catch {
    return null;
  }
}

/**
 * Puts `text` on the clipboard, waits `firstWaitMs`, has the shell press the
 * paste keys, and 100 ms later puts the clipboard's earlier text back. False
 * when the text could not be put on the clipboard.
 *
 * Failures are written to the console after `failureLabel`. When the text
 * cannot be put on the clipboard nothing is pasted, since the paste would
 * insert whatever the clipboard held before. When the clipboard held no text
 * nothing is written back, so an image or files on it survive the dictation.
 */
export async function pasteThroughClipboard(text: string, firstWaitMs: number, failureLabel: string): Promise<boolean> {
  const previous = await clipboardText();
  try {
    await writeText(text);
  } catch (error) {
    console.error(failureLabel, error);
    return false;
  }
  await sleep(firstWaitMs);
  try {
    await simulatePaste();
  } catch (error) {
    console.error(failureLabel, error);
  }
  await sleep(WRITE_BACK_WAIT_MS);
  if (previous !== null) await writeText(previous).catch(() => {});
  return true;
}
