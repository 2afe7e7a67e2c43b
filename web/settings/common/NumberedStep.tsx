import type { ReactNode } from "react";

/** A step of a sequence: its number in a dark circle, what it does beside it; `className` adds to the row. */
export function NumberedStep({ num, className = "", children }: { num: number; className?: string; children: ReactNode }) {
  return (
    <div className={`flex items-center gap-3 ${className}`}>
      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-[#3d3529] text-xs font-bold text-white">
        {num}
      </span>
      {children}
    </div>
  );
}
