import { useRef } from "react";
import { LEVEL_COUNT, useAudioLevels } from "./useAudioLevels";

/** The height of one bar in px: 2 for silence, full (20) from a level of 1/15 up. */
export function barHeight(level: number): number {
  return Math.max(2, Math.min(1, level * 15) * 20);
}

const BARS = Array.from({ length: LEVEL_COUNT }, (_, index) => index);

/**
 * Twenty bars drawing the microphone's last levels while `active`, oldest on
 * the left. The bars are rendered once; each level moves their heights
 * directly, touching only the bars whose height changes.
 */
export function LevelMeter({ active }: { active: boolean }) {
  const bars = useRef<(HTMLDivElement | null)[]>([]);
  useAudioLevels(active, (levels) => {
    levels.forEach((level, index) => {
      const bar = bars.current[index];
      const height = `${barHeight(level)}px`;
      if (bar && bar.style.height !== height) bar.style.height = height;
    });
  });

  return (
    <div className="flex h-5 flex-1 items-center justify-center gap-px" aria-hidden="true">
      {BARS.map((index) => (
        <div
          key={index}
          ref={(bar) => {
            bars.current[index] = bar;
          }}
          data-testid="level-bar"
          className="w-[3px] rounded-full bg-white/80 transition-[height] duration-75"
          style={{ height: `${barHeight(0)}px` }}
        />
      ))}
    </div>
  );
}
