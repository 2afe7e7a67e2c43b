// The overlay's icons, drawn on a 24-unit grid in the current text colour.

import { OutlineIcon as Outline, type IconProps } from "@shared/OutlineIcon";

export function MicrophoneIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <rect x="9" y="2.5" width="6" height="12" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5v4" />
    </Outline>
  );
}

export function PencilIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4z" />
      <path d="M14.5 5.5l3 3" />
    </Outline>
  );
}

function GlobeLines() {
  return (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M3 12h18M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9c-2.5-2.5-3.8-5.5-3.8-9S9.5 5.5 12 3z" />
    </>
  );
}

export function GlobeIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <GlobeLines />
    </Outline>
  );
}

/**
 * The globe crossed out. The slash is drawn twice along the diagonal: first
 * wide in the button's colour (`gapColor`), cutting a gap through the globe,
 * then narrower in the icon's colour.
 */
export function GlobeOffIcon({ gapColor, ...props }: IconProps & { gapColor: string }) {
  return (
    <Outline {...props}>
      <GlobeLines />
      <path d="M4 4l16 16" stroke={gapColor} strokeWidth={5.5} />
      <path d="M4 4l16 16" strokeWidth={3.5} />
    </Outline>
  );
}

/** The cancel button's cross. */
export function CrossIcon(props: IconProps) {
  return (
    <Outline {...props} strokeWidth={2.5}>
      <path d="M6 6l12 12M18 6L6 18" />
    </Outline>
  );
}

/** The confirm button's check mark. */
export function CheckIcon(props: IconProps) {
  return (
    <Outline {...props} strokeWidth={2.5}>
      <path d="M4.5 12.5l5 5 10-11" />
    </Outline>
  );
}

/** The error line's warning triangle. */
export function WarningIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <path d="M10.3 3.9L2.4 17.5A2 2 0 0 0 4.1 20.5h15.8a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
      <path d="M12 9.5v4M12 17h.01" />
    </Outline>
  );
}
