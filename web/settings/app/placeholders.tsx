// Stand-in for the view that is not built yet: the first-start walk-through.
// It is replaced by its own module.

/** The first-start walk-through; `onComplete` opens the main layout. */
export function Onboarding({ onComplete }: { onComplete: () => void }) {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-4 bg-gradient-to-b from-[#f5f0eb] to-white">
      <h1 className="text-2xl font-bold text-[#3d3529]">Tarnwick</h1>
      <button type="button" onClick={onComplete} className="rounded-lg bg-[#3d3529] px-6 py-2 text-sm font-medium text-white">
        Get Started
      </button>
    </div>
  );
}
