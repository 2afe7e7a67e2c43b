/** The height of one bar in px: 2 for silence, full (20) from a level of 1/15 up. */
export function barHeight(level: number): number {
  return Math.max(2, Math.min(1, level * 15) * 20);
}

/** Twenty bars, one per level, oldest on the left. */
export function LevelMeter({ levels }: { levels: readonly number[] }) {
  return (
    <div className="flex h-5 flex-1 items-center justify-center gap-px" aria-hidden="true">
      {levels.map((level, index) => (
        <div
          key={index}
          data-testid="level-bar"
          className="w-[3px] rounded-full bg-white/80 transition-[height] duration-75"
          style={{ height: `${barHeight(level)}px` }}
        />
      ))}
    </div>
  );
}
