// The first-start walk-through, shown in place of the tabs until
// `onboarding_complete` is "true". Seven steps, only forward; each writes its
// choice at once, so what was chosen stays when the walk-through is left
// unfinished. The current step is not stored: every page start begins at the
// welcome. Its texts are fixed English.
import { useMemo, useState, type ReactNode } from "react";
import { isMac } from "../common/platform";
import { DEFAULT_HOTKEY } from "./hotkeyDisplay";
import { DoneStep } from "./steps/DoneStep";
import { HotkeyStep } from "./steps/HotkeyStep";
import { InputLanguageStep } from "./steps/InputLanguageStep";
import { LoginStep } from "./steps/LoginStep";
import { ModeStep } from "./steps/ModeStep";
import { PermissionsStep } from "./steps/PermissionsStep";
import { WelcomeStep } from "./steps/WelcomeStep";

export const stepIds = ["welcome", "login", "permissions", "mode", "hotkey", "input_language", "done"] as const;
export type StepId = (typeof stepIds)[number];

function StepDots({ current }: { current: number }) {
  return (
    <div className="flex justify-center gap-2" aria-label={`Step ${current + 1} of ${stepIds.length}`}>
      {stepIds.map((id, index) => (
        <span key={id} className={`h-2 w-2 rounded-full ${index === current ? "bg-[#3d3529]" : "bg-[#e0d8ce]"}`} />
      ))}
    </div>
  );
}

/** The walk-through; `onComplete` is called once, after the last step has stored its settings. */
export function Onboarding({ onComplete }: { onComplete: () => void }) {
  const [current, setCurrent] = useState(0);
  const [hotkey, setHotkey] = useState(DEFAULT_HOTKEY);
  const mac = isMac();

  // Each step's way on moves from that step only, so a late call from a step that has gone changes nothing.
  const onNext = useMemo(
    () => stepIds.map((_, index) => () => setCurrent((at) => (at === index ? index + 1 : at))),
    [],
  );

  const step: Record<StepId, () => ReactNode> = {
    welcome: () => <WelcomeStep onNext={onNext[0]} />,
    login: () => <LoginStep onNext={onNext[1]} />,
    permissions: () => <PermissionsStep onNext={onNext[2]} mac={mac} />,
    mode: () => <ModeStep onNext={onNext[3]} />,
    hotkey: () => <HotkeyStep hotkey={hotkey} onHotkeyChange={setHotkey} onNext={onNext[4]} mac={mac} />,
    input_language: () => <InputLanguageStep onNext={onNext[5]} />,
    done: () => <DoneStep hotkey={hotkey} mac={mac} onComplete={onComplete} />,
  };

  return (
    <div className="flex h-screen flex-col overflow-y-auto bg-linear-to-b from-[#f5f0eb] to-white px-6 py-4">
      <StepDots current={current} />
      <main className="m-auto w-full max-w-md py-2">{step[stepIds[current]]()}</main>
    </div>
  );
}
