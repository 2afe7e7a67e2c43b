// The speech model as the backend lists it, and the commands that fetch and
// load it.
import { invoke } from "@shared/bridge";

/** One model of the catalogue. */
export interface ModelInfo {
  id: string;
  display_name: string;
  languages: string[];
  size_bytes: number;
  /** "ready" once the model's file is on disk; the page compares with nothing else. */
  status: string;
}

/** The speech model: the first listed model with languages. Rejects when the list cannot be read. */
export async function findSpeechModel(): Promise<ModelInfo | undefined> {
  const models = await invoke<ModelInfo[]>("get_available_models");
  return (Array.isArray(models) ? models : []).find(
    (model) => Array.isArray(model?.languages) && model.languages.length > 0,
  );
}

/** Loads the downloaded speech model into the dictation engine. */
export async function loadSpeechModel(model: ModelInfo): Promise<void> {
  await invoke("load_asr_model", { modelType: model.id });
}

/** The size label of a model: whole mebibytes, "547 MB" for 574,000,000 bytes. */
export function formatModelSize(bytes: number): string {
  return `${Math.round(bytes / 1_048_576)} MB`;
}
