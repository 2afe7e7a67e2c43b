import { useCallback, useEffect, useState } from "react";
import { downloadSpeechModel, downloadStore } from "./modelDownload";
import type { ModelInfo } from "@shared/backend";
import { findSpeechModel } from "./models";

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

/** The speech model of a view, read when the view opens, and its download. */
export function useAsrModel(): AsrModel {
  const [model, setModel] = useState<ModelInfo>();
  const { downloading, percent, error } = downloadStore.use();

  const refresh = useCallback(async () => {
    setModel(await findSpeechModel().catch(() => undefined));
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const download = useCallback(async () => {
    if (!model || downloadStore.get().downloading) return false;
    const done = await downloadSpeechModel(model);
    await refresh();
    return done;
  }, [model, refresh]);

  return { model, downloading, percent, error, refresh, download };
}
