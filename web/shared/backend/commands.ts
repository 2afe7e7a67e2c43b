// One typed function per backend command the pages use. Argument keys are the
// commands' own (camelCase); a rejection is the backend's value as is (see
// `AppError` and `rejectionText`). An optional argument left undefined is not
// sent, which the backend reads as absent, the same as null.
import { Channel, invoke } from "@shared/bridge";
import type {
  AudioDevice,
  DownloadEvent,
  HistoryEntry,
  MicrophonePermission,
  ModelInfo,
  Settings,
  TrayTexts,
} from "./types";

// Commands that answer with nothing resolve with undefined.
async function run(command: string, args?: Record<string, unknown>): Promise<void> {
  await invoke(command, args);
}

// Settings and history.

export const getSettings = () => invoke<Settings>("get_settings");

export const setSetting = (key: string, value: string) => run("set_setting", { key, value });

/** Newest first; the backend's defaults are a limit of 100 and an offset of 0. */
export const getHistory = (page: { limit?: number; offset?: number } = {}) =>
  invoke<HistoryEntry[]>("get_history", { limit: page.limit, offset: page.offset });

/** Stores one dictation; resolves with its id. */
export const saveHistory = (entry: {
  rawText: string;
  polishedText?: string | null;
  sourceApp?: string | null;
  audioPath?: string | null;
}) =>
  invoke<number>("save_history", {
    rawText: entry.rawText,
    polishedText: entry.polishedText,
    sourceApp: entry.sourceApp,
    audioPath: entry.audioPath,
  });

export const deleteHistory = (id: number) => run("delete_history", { id });

/** Transcribes the entry's recording again through the cloud; resolves with the new text. */
export const retryHistory = (id: number) => invoke<string>("retry_history", { id });

/** Copies an archived recording (bare file name) to a path the user chose. */
export const saveHistoryAudio = (fileName: string, targetPath: string) =>
  run("save_history_audio", { fileName, targetPath });

// Models.

export const getAvailableModels = () => invoke<ModelInfo[]>("get_available_models");

/** Downloads a model; `onProgress` gets each message, all before the promise settles. */
export const downloadModel = (modelId: string, onProgress: (event: DownloadEvent) => void) =>
  run("download_model", { modelId, onProgress: new Channel<DownloadEvent>(onProgress) });

export const loadAsrModel = (modelType: string) => run("load_asr_model", { modelType });

// Dictation.

export const startRecording = () => run("start_recording");
export const stopRecording = () => run("stop_recording");
export const cancelRecording = () => run("cancel_recording");

/** The polish preset and translation target (null: none) of the dictations that stop from now on. */
export const setDictateOptions = (polishPreset: string, translateTo: string | null) =>
  run("set_dictate_options", { polishPreset, translateTo });

export const polishText = (text: string, translateTo: string | null, polishPreset: string | null) =>
  invoke<string>("polish_text", { text, translateTo, polishPreset });

export const listAudioDevices = () => invoke<AudioDevice[]>("list_audio_devices");

/**
 * Has the program play a sine tone of `frequency` Hz for `seconds` (at most
 * 1) on the system's default output; resolves at once, before it is heard.
 */
export const playTone = (frequency: number, seconds: number) => run("play_tone", { frequency, seconds });

/** Rejects with a bare text, not an AppError. */
export const writePromptFile = (key: string, content: string) => run("write_prompt_file", { key, content });

// The desktop.

export const resetHotkeyState = () => run("reset_hotkey_state");
export const updateHotkey = (newHotkey: string) => run("update_hotkey", { newHotkey });
export const updatePasteHotkey = (newPasteHotkey: string) => run("update_paste_hotkey", { newPasteHotkey });
/**
 * What the key at `code` typed with Caps Lock off, where with it on it typed
 * `key` (one character) with Shift held as `shift` says; null when the
 * backend cannot tell.
 */
export const keyWithoutCapsLock = (code: string, key: string, shift: boolean) =>
  invoke<string | null>("key_without_caps_lock", { code, key, shift });
/** The hotkeys fire nothing from when this resolves until the capture's end is sent. */
export const beginHotkeyCapture = () => run("begin_hotkey_capture");
export const endHotkeyCapture = () => run("end_hotkey_capture");

export const showRecorder = () => run("show_recorder");
export const hideRecorder = () => run("hide_recorder");
export const resizeRecorder = (height: number) => run("resize_recorder", { height });
/**
 * The overlay takes the keyboard from the window the user is in, and gives
 * it back: it never has it otherwise, so that what is pasted lands there.
 */
export const takeRecorderFocus = () => run("take_recorder_focus");
export const returnRecorderFocus = () => run("return_recorder_focus");

/**
 * Presses the paste keys; answers once the window in front has taken the
 * clipboard's text (or after a few seconds), with whether the clipboard
 * still holds it: false when other content took its place meanwhile.
 */
export const simulatePaste = () => invoke<boolean>("simulate_paste");

export const updateTrayLanguage = (texts: TrayTexts) =>
  run("update_tray_language", {
    settingsText: texts.settingsText,
    historyText: texts.historyText,
    dictionaryText: texts.dictionaryText,
    accountText: texts.accountText,
    aboutText: texts.aboutText,
    checkUpdatesText: texts.checkUpdatesText,
    quitText: texts.quitText,
  });

export const checkMicrophonePermission = () => invoke<MicrophonePermission>("check_microphone_permission");
export const checkAccessibilityPermission = () => invoke<boolean>("check_accessibility_permission");
export const openMicrophoneSettings = () => run("open_microphone_settings");
export const openAccessibilitySettings = () => run("open_accessibility_settings");
