/** A thin bar filled to `percent` (held within 0–100); `className` adds to its track. */
export function ProgressBar({ percent, className = "" }: { percent: number; className?: string }) {
  return (
    <div className={`h-1.5 overflow-hidden rounded-full bg-[#ece5dd] ${className}`} role="progressbar" aria-valuenow={percent}>
      <div className="h-full rounded-full bg-[#c15a3f]" style={{ width: `${Math.min(Math.max(percent, 0), 100)}%` }} />
    </div>
  );
}
