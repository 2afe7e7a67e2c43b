import { useEffect, useState } from "react";
import { useI18n } from "@shared/i18n";

/** How long the bar takes to reach 80 %, from the recording's length. */
export function firstPhaseMs(recordingSecs: number): number {
  if (recordingSecs < 5) return 1000;
  if (recordingSecs <= 20) return 2000;
  return 5000;
}

const SECOND_PHASE_MS = 5000;
const FINAL_FILL_MS = 150;

interface Fill {
  width: number;
  durationMs: number;
}

/**
 * A progress bar on a fixed timetable, not a measure of progress: 80 % over a
 * first phase chosen from the recording's length, then towards 95 % over 5 s,
 * and full in 150 ms once `done`. Keep the same instance from transcribing to
 * done: the timetable starts when it is first shown.
 */
export function ProcessingBar({ audioDurationSecs, done }: { audioDurationSecs: number; done: boolean }) {
  const { t } = useI18n();
  const [firstPhase] = useState(() => firstPhaseMs(audioDurationSecs));
  const [fill, setFill] = useState<Fill>({ width: 0, durationMs: 0 });

  useEffect(() => {
    if (done) {
      setFill({ width: 100, durationMs: FINAL_FILL_MS });
      return;
    }
    // The first step waits a frame, so the bar is drawn empty before it moves.
    const toEighty = setTimeout(() => setFill({ width: 80, durationMs: firstPhase }), 16);
    const toNinetyFive = setTimeout(() => setFill({ width: 95, durationMs: SECOND_PHASE_MS }), firstPhase);
    return () => {
      clearTimeout(toEighty);
      clearTimeout(toNinetyFive);
    };
  }, [done, firstPhase]);

  return (
    <div className="flex w-full flex-col gap-0.5 px-4">
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-white/20">
        <div
          data-testid="processing-fill"
          className="h-full rounded-full bg-white"
          style={{
            width: `${fill.width}%`,
            transition: `width ${fill.durationMs}ms cubic-bezier(0.4, 0.1, 0.3, 1)`,
          }}
        />
      </div>
      <span className="text-center text-[9px] text-white/60">{t("recorder.processing")}</span>
    </div>
  );
}
