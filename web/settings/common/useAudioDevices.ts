import { useEffect, useState } from "react";
import { listAudioDevices, type AudioDevice } from "@shared/backend";

/** The input devices, listed once when the view opens; a failure leaves the list empty (only the default entry is offered). */
export function useAudioDevices(): AudioDevice[] {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  useEffect(() => {
    let shown = true;
    listAudioDevices().then(
      (list) => shown && setDevices(Array.isArray(list) ? list : []),
      (error: unknown) => console.error("list_audio_devices failed:", error),
    );
    return () => {
      shown = false;
    };
  }, []);
  return devices;
}
