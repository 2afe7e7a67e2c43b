import { useEffect, useRef } from "react";
import { resizeRecorder, returnRecorderFocus, showRecorder, takeRecorderFocus } from "@shared/backend";

export const PILL_HEIGHT = 80;
export const PRESET_MENU_HEIGHT = 150;
export const PICKER_HEIGHT = 400;
const REPLACE_EVERY_MS = 500;

/** The height the overlay's window needs: room for whichever pop-up is open. */
export function wantedHeight(presetMenuOpen: boolean, pickerOpen: boolean): number {
  if (pickerOpen) return PICKER_HEIGHT;
  if (presetMenuOpen) return PRESET_MENU_HEIGHT;
  return PILL_HEIGHT;
}

/**
 * Keeps the overlay's window in step with the view: it asks for `height`
 * whenever that differs from the height it asked for last, while
 * `followPointer` holds it has the shell place the window again every 500 ms,
 * so the overlay follows the pointer from one monitor to another, and it
 * holds the keyboard exactly while `takesKeys` holds (a search field is open
 * in it): the rest of the time the keys, and the paste, stay with the window
 * the user is in, whatever is clicked in the overlay.
 */
export function useOverlayWindow(height: number, followPointer: boolean, takesKeys: boolean): void {
  const lastRequested = useRef(PILL_HEIGHT);

  useEffect(() => {
    if (height === lastRequested.current) return;
    lastRequested.current = height;
    resizeRecorder(height).catch(() => {});
  }, [height]);

  useEffect(() => {
    if (!takesKeys) return;
    takeRecorderFocus().catch(() => {});
    return () => void returnRecorderFocus().catch(() => {});
  }, [takesKeys]);

  useEffect(() => {
    if (!followPointer) return;
    const timer = setInterval(() => showRecorder().catch(() => {}), REPLACE_EVERY_MS);
    return () => clearInterval(timer);
  }, [followPointer]);
}
