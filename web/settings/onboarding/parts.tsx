// The look the onboarding's steps share: headings, cards and the primary
// button, in the settings window's palette.
import type { ButtonHTMLAttributes, ReactNode } from "react";

/** A step's heading, optionally under a large emoji, with its explanatory line. */
export function StepHeading({ emoji, title, line }: { emoji?: string; title: string; line: string }) {
  return (
    <div className="text-center">
      {emoji && (
        <div className="mb-3 text-4xl" aria-hidden="true">
          {emoji}
        </div>
      )}
      <h1 className="text-2xl font-bold text-[#3d3529]">{title}</h1>
      <p className="mt-1.5 text-sm text-[#8a7e72]">{line}</p>
    </div>
  );
}

/** A white card with the window's border colour; `className` adds to it. */
export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <div className={`rounded-xl border border-[#e8e0d8] bg-white p-4 ${className}`}>{children}</div>;
}

/** A card's title row: an emoji, a title and a line under it. */
export function CardTitle({ emoji, title, line }: { emoji: string; title: string; line: string }) {
  return (
    <div className="flex items-center gap-3">
      <span className="text-xl" aria-hidden="true">
        {emoji}
      </span>
      <div>
        <div className="text-sm font-semibold text-[#3d3529]">{title}</div>
        <div className="text-xs text-[#8a7e72]">{line}</div>
      </div>
    </div>
  );
}

/** The full-width dark button that leads on; `disabledOpacity` is how faint it is while disabled. */
export function PrimaryButton({
  disabledOpacity = "disabled:opacity-60",
  className = "",
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { disabledOpacity?: "disabled:opacity-60" | "disabled:opacity-40" }) {
  return (
    <button
      type="button"
      {...props}
      className={`w-full rounded-xl bg-[#3d3529] px-4 py-3 text-sm font-medium text-white transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] enabled:hover:bg-[#2a241c] disabled:cursor-not-allowed ${disabledOpacity} ${className}`}
    />
  );
}

/** A line of small faint text under a control. */
export function Hint({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <p className={`text-center text-xs text-[#b0a595] ${className}`}>{children}</p>;
}
