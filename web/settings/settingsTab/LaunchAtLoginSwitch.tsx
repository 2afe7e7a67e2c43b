import { useEffect, useRef, useState } from "react";
import * as autostart from "@shared/bridge/autostart";

/**
 * Launch at login, as the system's launch-at-login service has it (not a
 * setting). A click flips the switch at once and puts it back when the
 * service refuses. The switch is never disabled, so a click can come before
 * the first query has answered: that answer, read before the click took
 * effect, then changes nothing, and a refusal puts the switch back only when
 * no later click has moved it since.
 */
export function LaunchAtLoginSwitch({ label }: { label: string }) {
  const [enabled, setEnabled] = useState(false);
  const clicks = useRef(0);

  useEffect(() => {
    let shown = true;
    const show = (answer: boolean) => shown && clicks.current === 0 && setEnabled(answer);
    autostart.isEnabled().then(
      (answer) => show(answer === true),
      () => show(false),
    );
    return () => {
      shown = false;
    };
  }, []);

  const toggle = () => {
    const click = ++clicks.current;
    const before = enabled;
    setEnabled(!before);
    (before ? autostart.disable() : autostart.enable()).catch((error: unknown) => {
      console.error("toggle autostart failed:", error);
      if (click === clicks.current) setEnabled(before);
    });
  };

  return (
    <button
      type="button"
      role="switch"
      aria-checked={enabled}
      aria-label={label}
      onClick={toggle}
      className={`relative h-6 w-11 rounded-full transition-colors duration-150 ${enabled ? "bg-[#3d3529]" : "bg-[#d0c8be]"}`}
    >
      <span
        className={`absolute top-1 h-4 w-4 rounded-full bg-white transition-[left] duration-150 ${enabled ? "left-6" : "left-1"}`}
      />
    </button>
  );
}
