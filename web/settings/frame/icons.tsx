// The settings window's outline icons, on a 24-unit grid with a stroke of 2,
// drawn in the current text colour.
import { OutlineIcon as Outline, type IconProps } from "@shared/OutlineIcon";

export type { IconProps };

export function CogIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <path d="M10.3 3.2a1.7 1.7 0 0 1 3.4 0l.2 1.2a1.7 1.7 0 0 0 2.5 1.1l1.1-.6a1.7 1.7 0 0 1 2.4 2.4l-.6 1.1a1.7 1.7 0 0 0 1.1 2.5l1.2.2a1.7 1.7 0 0 1 0 3.4l-1.2.2a1.7 1.7 0 0 0-1.1 2.5l.6 1.1a1.7 1.7 0 0 1-2.4 2.4l-1.1-.6a1.7 1.7 0 0 0-2.5 1.1l-.2 1.2a1.7 1.7 0 0 1-3.4 0l-.2-1.2a1.7 1.7 0 0 0-2.5-1.1l-1.1.6a1.7 1.7 0 0 1-2.4-2.4l.6-1.1a1.7 1.7 0 0 0-1.1-2.5l-1.2-.2a1.7 1.7 0 0 1 0-3.4l1.2-.2a1.7 1.7 0 0 0 1.1-2.5l-.6-1.1a1.7 1.7 0 0 1 2.4-2.4l1.1.6a1.7 1.7 0 0 0 2.5-1.1z" />
      <circle cx="12" cy="12" r="3" />
    </Outline>
  );
}

export function ChipIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <rect x="6" y="6" width="12" height="12" rx="2" />
      <rect x="9.5" y="9.5" width="5" height="5" />
      <path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4" />
    </Outline>
  );
}

export function ClockIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 3" />
    </Outline>
  );
}

export function BookOpenIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <path d="M12 6.5C10.3 5 7.9 4 5.2 4c-.8 0-1.5.1-2.2.3v14.3c.7-.2 1.4-.3 2.2-.3 2.7 0 5.1 1 6.8 2.5" />
      <path d="M12 6.5C13.7 5 16.1 4 18.8 4c.8 0 1.5.1 2.2.3v14.3c-.7-.2-1.4-.3-2.2-.3-2.7 0-5.1 1-6.8 2.5" />
      <path d="M12 6.5v14.3" />
    </Outline>
  );
}

export function UserIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <circle cx="12" cy="8" r="4" />
      <path d="M4.5 20.5a7.5 7.5 0 0 1 15 0" />
    </Outline>
  );
}

export function InformationCircleIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v5.5M12 7.5h.01" />
    </Outline>
  );
}

export function SignInIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <path d="M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4" />
      <path d="M10 16l4-4-4-4M14 12H4" />
    </Outline>
  );
}

export function SignOutIcon(props: IconProps) {
  return (
    <Outline {...props}>
      <path d="M10 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h4" />
      <path d="M16 16l4-4-4-4M20 12H10" />
    </Outline>
  );
}
