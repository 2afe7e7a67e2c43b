import { useRef, useState } from "react";
import { setSetting } from "@shared/backend";
import { turnOnLaunchAtLogin } from "../../common/launchAtLogin";
import { NumberedStep } from "../../common/NumberedStep";
import { hotkeyDisplay } from "../hotkeyDisplay";
import { PrimaryButton, StepHeading } from "../parts";

function StepRow({ num, text }: { num: number; text: string }) {
  return (
    <NumberedStep num={num}>
      <span className="text-sm text-[#3d3529]">{text}</span>
    </NumberedStep>
  );
}

interface DoneStepProps {
  /** The dictation hotkey the user has now. */
  hotkey: string;
  mac: boolean;
  onComplete: () => void;
}

/** The end: marks the onboarding complete, turns launch at login on, then hands over to the main window. */
export function DoneStep({ hotkey, mac, onComplete }: DoneStepProps) {
  const [finishing, setFinishing] = useState(false);
  const finished = useRef(false);

  const finish = async () => {
    if (finished.current) return;
    finished.current = true;
    setFinishing(true);
    await setSetting("onboarding_complete", "true").catch(() => {});
    await turnOnLaunchAtLogin();
    onComplete();
  };

  return (
    <div className="flex flex-col gap-5">
      <StepHeading emoji="🎉" title="You're all set!" line="Tarnwick will run in your system tray" />
      <div className="flex flex-col gap-3 rounded-xl border border-[#e0d8ce] bg-[#f5f0eb] p-4">
        <StepRow num={1} text={`Press ${hotkeyDisplay(hotkey, mac)} to start recording`} />
        <StepRow num={2} text="Speak — your voice is being transcribed" />
        <StepRow num={3} text="Press the hotkey again — text is pasted at your cursor" />
      </div>
      <PrimaryButton disabled={finishing} onClick={() => void finish()}>
        Start Using Tarnwick
      </PrimaryButton>
    </div>
  );
}
