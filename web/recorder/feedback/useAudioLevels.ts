import { useEffect, useRef } from "react";
import { listenWhileLive } from "@shared/backend";

export const LEVEL_COUNT = 20;
const SILENCE: readonly number[] = Array(LEVEL_COUNT).fill(0);

/** A level as the meter draws it: a number from 0 to 1 (anything else is silence). */
function asLevel(payload: unknown): number {
  return typeof payload === "number" && Number.isFinite(payload) ? Math.min(1, Math.max(0, payload)) : 0;
}

/**
 * Hands `draw` the last 20 microphone levels, oldest first, at each of the
 * engine's "audio:level" events while `active`, and twenty zeros whenever
 * `active` changes: inactive, late events are ignored, so every recording
 * starts from silence.
 *
 * The levels are not React state: one comes every 50 ms, and re-rendering
 * for each would cost the page several times what drawing the bars does.
 */
export function useAudioLevels(active: boolean, draw: (levels: readonly number[]) => void): void {
  const drawRef = useRef(draw);
  drawRef.current = draw;

  useEffect(() => {
    let levels = SILENCE;
    drawRef.current(levels);
    if (!active) return;
    return listenWhileLive({
      "audio:level": (payload) => {
        levels = [...levels.slice(1), asLevel(payload)];
        drawRef.current(levels);
      },
    });
  }, [active]);
}
