import { useEffect, useState } from "react";
import { listenWhileLive } from "@shared/backend";

export const LEVEL_COUNT = 20;
const SILENCE: readonly number[] = Array(LEVEL_COUNT).fill(0);

/** A level as the meter draws it: a number from 0 to 1 (anything else is silence). */
function asLevel(payload: unknown): number {
  return typeof payload === "number" && Number.isFinite(payload) ? Math.min(1, Math.max(0, payload)) : 0;
}

/**
 * The last 20 microphone levels, oldest first, from the engine's "audio:level"
 * events while `active`. Inactive, the list is all zeros and late events are
 * ignored, so every recording starts from silence.
 */
export function useAudioLevels(active: boolean): readonly number[] {
  const [levels, setLevels] = useState(SILENCE);

  useEffect(() => {
    if (!active) {
      setLevels(SILENCE);
      return;
    }
    return listenWhileLive({
      "audio:level": (payload) => setLevels((previous) => [...previous.slice(1), asLevel(payload)]),
    });
  }, [active]);

  return levels;
}
