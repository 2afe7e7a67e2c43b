// The backend's records as the pages receive them (JSON field names as sent).

/**
 * How a failing command rejects: {message}. `write_prompt_file` and the shell's own refusals
 * reject with a bare text instead.
 */
export interface AppError {
  message: string;
}

/** Every stored setting, key to text value ("true"/"false" for switches, "" when cleared). */
export type Settings = Record<string, string>;

/** One dictation of the history. */
export interface HistoryEntry {
  id: number;
  raw_text: string;
  /** The text that was pasted, when it differs from `raw_text`. */
  polished_text: string | null;
  language: string | null;
  duration_ms: number | null;
  source_app: string | null;
  /** The archived recording's bare file name. */
  audio_path: string | null;
  /** UTC, "YYYY-MM-DD HH:MM:SS". */
  created_at: string;
}

export type ModelStatus = "not_downloaded" | "downloading" | "ready";

/** One model of the catalogue: the speech model (languages ["auto"]) or the language model (none). */
export interface ModelInfo {
  id: string;
  display_name: string;
  languages: string[];
  /** The catalogue's size, not the size on disk. */
  size_bytes: number;
  status: ModelStatus;
}

/** One message of a model download's progress channel. */
export type DownloadEvent =
  | { event: "Progress"; data: { downloaded: number; total: number; percent: number } }
  | { event: "Extracting" }
  | { event: "Complete" }
  | { event: "Error"; data: { message: string } };

/** The payload of "asr:result": one dictation's outcome. */
export interface AsrEvent {
  /** The text to paste. */
  text: string;
  raw_text: string;
  needs_polish: boolean;
  is_final: boolean;
  audio_duration_secs: number;
  /**
   * Whether the page stores this result in the history and pastes it: the
   * engine's one decision, which also kept the recording exactly for these.
   */
  store: boolean;
  /** The archived recording's bare file name, when one was kept. */
  audio_file?: string;
  /**
   * Why the recording could not be archived, when it could not: the archive
   * folder and the reason ("/home/ana/.tarnwick/audio: No space left on
   * device (os error 28)"), or why it could not be encoded.
   */
  archive_error?: string;
  /**
   * Set on a failed dictation (whose texts are empty); "microphone_unavailable"
   * when the default input device could not be opened.
   */
  error_kind?: "asr_failed" | "not_signed_in" | "microphone_unavailable";
}

/** One input device. */
export interface AudioDevice {
  name: string;
}

export type MicrophonePermission = "not_determined" | "denied" | "authorized" | "unknown";

/** The tray menu's seven texts in the interface language. */
export interface TrayTexts {
  settingsText: string;
  historyText: string;
  dictionaryText: string;
  accountText: string;
  aboutText: string;
  checkUpdatesText: string;
  quitText: string;
}

/** The text a page shows or logs for a rejection: an AppError's message, or the bare text itself. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null && typeof (reason as AppError).message === "string") {
    return (reason as AppError).message;
  }
  return String(reason);
}
