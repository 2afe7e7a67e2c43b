import { useState } from "react";
import { setSetting } from "@shared/backend";
import { LanguageSelect } from "../../languages/LanguageSelect";
import { Hint, PrimaryButton, StepHeading } from "../parts";

/** The language spoken when dictating: one must be chosen here, whatever is stored already. */
export function InputLanguageStep({ onNext }: { onNext: () => void }) {
  const [code, setCode] = useState("");

  const next = async () => {
    await setSetting("language", code).catch(() => {});
    onNext();
  };

  return (
    <div className="flex flex-col gap-5">
      <StepHeading
        emoji="🗣️"
        title="Voice input language"
        line="Which language do you mainly speak when dictating? This makes transcription accurate."
      />
      <LanguageSelect
        value={code}
        onChange={setCode}
        placeholder="Select your language…"
        className="w-full rounded-xl border border-[#e0d8ce] bg-white px-3 py-2.5 text-sm text-[#3d3529]"
      />
      <Hint>You can change this anytime in Settings. Mixing in other languages (e.g. English words) still works.</Hint>
      <PrimaryButton disabled={code === ""} disabledOpacity="disabled:opacity-40" onClick={() => void next()}>
        Next
      </PrimaryButton>
    </div>
  );
}
