// Outline icons of both pages: shapes on a 24-unit grid, stroked with round
// ends in the current text colour.
import type { ReactNode } from "react";

export interface IconProps {
  size: number;
  className?: string;
}

export function OutlineIcon({
  size,
  className,
  strokeWidth = 2,
  children,
}: IconProps & { strokeWidth?: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}
