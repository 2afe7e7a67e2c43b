import { useState } from "react";
import { setSetting } from "@shared/backend";
import { useAudioDevices } from "../../common/useAudioDevices";
import { openPermissionSettings } from "../../common/usePermissions";
import { Card, CardTitle, Hint, PrimaryButton, StepHeading } from "../parts";

/** The input device, and on a Mac the way to the accessibility permission. Neither permission is checked here. */
export function PermissionsStep({ onNext, mac }: { onNext: () => void; mac: boolean }) {
  const devices = useAudioDevices();
  const [device, setDevice] = useState("default");

  const next = async () => {
    await setSetting("audio_device", device).catch(() => {});
    onNext();
  };

  return (
    <div className="flex flex-col gap-5">
      <StepHeading title="Permissions" line="Tarnwick needs access to your microphone" />
      <Card>
        <CardTitle emoji="🎙" title="Microphone" line="Select your input device" />
        <select
          aria-label="Input device"
          value={device}
          onChange={(event) => setDevice(event.target.value)}
          className="mt-3 w-full truncate rounded-lg border border-[#e0d8ce] bg-[#f5f0eb] px-3 py-2 text-sm text-[#3d3529]"
        >
          <option value="default">Default Device</option>
          {devices.map((entry) => (
            <option key={entry.name} value={entry.name}>
              {entry.name}
            </option>
          ))}
        </select>
      </Card>
      {mac && (
        <Card>
          <CardTitle emoji="♿" title="Accessibility Access" line="Required to paste text into other apps" />
          <button
            type="button"
            onClick={() => openPermissionSettings("accessibility")}
            className="mt-3 w-full rounded-lg border border-[#e0d8ce] bg-[#f5f0eb] px-3 py-2 text-sm font-medium text-[#3d3529] transition-colors duration-150 hover:bg-[#ece5dd]"
          >
            Open Accessibility Settings →
          </button>
          <Hint className="mt-2">System Settings → Privacy &amp; Security → Accessibility → Enable Tarnwick</Hint>
        </Card>
      )}
      <PrimaryButton onClick={() => void next()}>Next</PrimaryButton>
    </div>
  );
}
