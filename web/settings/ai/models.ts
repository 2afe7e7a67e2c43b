// The speech model as the backend lists it.
import { getAvailableModels, type ModelInfo } from "@shared/backend";

/** The speech model: the first listed model with languages. Rejects when the list cannot be read. */
export async function findSpeechModel(): Promise<ModelInfo | undefined> {
  const models = await getAvailableModels();
  return (Array.isArray(models) ? models : []).find(
    (model) => Array.isArray(model?.languages) && model.languages.length > 0,
  );
}

/** The size of the default catalogue's speech model, for a label shown before the model list answers. */
export const DEFAULT_SPEECH_MODEL_BYTES = 574_000_000;

/** The size label of a model: whole mebibytes, "547 MB" for 574,000,000 bytes. */
export function formatModelSize(bytes: number): string {
  return `${Math.round(bytes / 1_048_576)} MB`;
}
