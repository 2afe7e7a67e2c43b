import { useEffect } from "react";
import type { ModelInfo } from "@shared/backend";
import { downloadSpeechModel, refreshSpeechModel, speechModelStore } from "./modelDownload";

export interface AsrModel {
  /** The speech model of the last model list, or undefined. */
  model: ModelInfo | undefined;
  downloading: boolean;
  percent: number;
  error: string | undefined;
  /** Reads the model list again. */
  refresh: () => Promise<void>;
  /** Downloads the model, then reads the list again; true when the download succeeded. */
  download: () => Promise<boolean>;
}

async function download(): Promise<boolean> {
  const { model } = speechModelStore.get();
  return model ? downloadSpeechModel(model) : false;
}

/**
 * The speech model of a view, read again when the view opens and after every
 * download (also one an earlier view started), and its download.
 */
export function useAsrModel(): AsrModel {
  const { model, downloading, percent, error } = speechModelStore.use();

  useEffect(() => {
    void refreshSpeechModel();
  }, []);

  return { model, downloading, percent, error, refresh: refreshSpeechModel, download };
}
