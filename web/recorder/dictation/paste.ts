// Pasting a text into the application in front: through the clipboard and a
// simulated paste keystroke, keeping the user's clipboard text.
import { simulatePaste } from "@shared/backend";
import { keepText, putBackText, writeText } from "@shared/bridge/clipboard-manager";

/** The least wait between the simulated paste's answer and putting the user's text back. */
const WRITE_BACK_WAIT_MS = 100;

export const sleep = (ms: number) => new Promise<void>((wake) => setTimeout(wake, ms));

/**
 * Has the shell keep the clipboard's text, puts `text` on the clipboard,
 * waits `firstWaitMs`, has the shell press the paste keys, and 100 ms after
 * its answer has the shell put the kept text back. The shell answers once the
 * application in front has taken the text (or after a bound of a few seconds
 * when it does not ask), so one that is busy at the keys still gets this text
 * and not the user's. The user's text stays in the shell, whatever its size:
 * it comes back only while the clipboard still holds this text, so what the
 * user copied meanwhile stays, and a quit puts it back itself.
 *
 * `keysAskedFor` is told, as soon as it is known, whether the text went on
 * the clipboard and the paste keys were asked for (false when the text could
 * not be put there); the write-back goes on after it.
 *
 * Failures are written to the console after `failureLabel`. When the text
 * cannot be put on the clipboard nothing is pasted, since the paste would
 * insert whatever the clipboard held before. Only text is kept: writing the
 * text takes the clipboard, so an image or files on it are gone, and a
 * clipboard that held no text holds the empty text afterwards.
 */
async function pasteThroughClipboard(
  text: string,
  firstWaitMs: number,
  failureLabel: string,
  keysAskedFor: (onClipboard: boolean) => void,
): Promise<void> {
  await keepText().catch(() => {});
  try {
    await writeText(text);
  } catch (error) {
    console.error(failureLabel, error);
    keysAskedFor(false);
    return;
  }
  await sleep(firstWaitMs);
  const answered = simulatePaste().catch((error) => console.error(failureLabel, error));
  keysAskedFor(true);
  await answered;
  await sleep(WRITE_BACK_WAIT_MS);
  await putBackText().catch(() => {});
}

/**
 * The page's pastes, one after the other: each begins once the one before
 * has put the user's text back, so it keeps the user's text, not a pasted
 * one, and no write-back lands in the middle of another paste.
 */
export class PasteQueue {
  private last: Promise<unknown> = Promise.resolve();

  /**
   * Queues the paste sequence (see `pasteThroughClipboard`) behind those
   * before it. The promise settles once its paste keys were asked for (false
   * when the text could not be put on the clipboard), not when the user's
   * text is back: a dictation is done once its text is pasted, and the next
   * one may start while the application in front has yet to take the text.
   */
  paste(text: string, firstWaitMs: number, failureLabel: string): Promise<boolean> {
    let keysAskedFor!: (onClipboard: boolean) => void;
    const asked = new Promise<boolean>((resolve) => (keysAskedFor = resolve));
    this.last = this.last
      .then(() => pasteThroughClipboard(text, firstWaitMs, failureLabel, keysAskedFor))
      .catch(() => keysAskedFor(false));
    return asked;
  }
}
