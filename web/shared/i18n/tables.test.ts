// The texts of the tables that are given, not ours to word: they must stay
// exactly as they are. Easily "corrected" characters are written as escapes:
// \u2026 is the one-character ellipsis (where "..." is three full stops),
// \u2014 the em dash, \u00b7 the middle dot, \u2713 the check mark, \u2192
// the arrow and \u00d7 the multiplication sign.
import { describe, expect, it } from "vitest";
import { languageCodes } from "./languages";
import { en, tables } from "./tables";

const givenEnglish: [string, string][] = [
  ["tray.settings", "Settings"],
  ["tray.history", "History"],
  ["tray.dictionary", "Dictionary"],
  ["tray.account", "Account"],
  ["tray.about", "About"],
  ["tray.quit", "Quit"],
  ["nav.settings", "Settings"],
  ["nav.ai", "AI Processing"],
  ["nav.history", "History"],
  ["nav.vocabulary", "Vocabulary"],
  ["nav.account", "Account"],
  ["nav.about", "About"],
  ["settings.title", "Settings"],
  ["settings.description", "Configure hotkey, language, audio and permissions."],
  ["settings.signin_warning", "Sign in required. Go to Account tab to sign in and unlock voice transcription."],
  ["keyboard.title", "Keyboard Shortcut"],
  ["keyboard.hotkey", "Dictating Hotkey"],
  ["keyboard.hotkey.desc", "Press to start and stop dictating"],
  ["keyboard.press", "Press keys..."],
  ["keyboard.paste_hotkey", "Paste Last Dictation"],
  ["keyboard.paste_hotkey.desc", "Paste the most recent dictation result at cursor"],
  ["keyboard.empty", "Click to set a shortcut"],
  ["language.title", "Language"],
  ["language.interface", "Interface Language"],
  ["language.interface.desc", "Language for the app interface"],
  ["language.voice_input", "Voice Input Language"],
  ["language.voice_input.desc", "The language you speak when dictating"],
  ["language.voice_input.select", "Select a language\u2026"],
  ["permission.title", "Permission"],
  ["permission.mic.title", "Allow Microphone Access"],
  ["permission.mic.desc", "Required to capture audio for transcription. Only used when dictation is active."],
  ["permission.ax.title", "Allow Accessibility Access"],
  ["permission.ax.desc", "Required to paste text into apps & interact with your system. Only used when needed."],
  ["permission.allowed", "\u2713 Allowed"],
  ["permission.grant", "Grant \u2192"],
  ["audio.input", "Input Device"],
  ["audio.input.desc", "Microphone used for voice dictation"],
  ["audio.default", "System Default"],
  ["startup.title", "Startup"],
  ["startup.launch_at_login", "Launch at login"],
  ["startup.launch_at_login.desc", "Start Tarnwick automatically when you log in to your Mac."],
  ["history.title", "History"],
  ["history.empty", "No recordings yet"],
  ["history.copy", "Copy"],
  ["history.copied", "Copied"],
  ["history.delete", "Delete"],
  ["history.today", "Today"],
  ["history.yesterday", "Yesterday"],
  ["history.load_more", "Load more"],
  ["history.keep_history", "Keep history"],
  ["history.keep_history.desc", "How long do you want to keep your dictation history?"],
  ["history.privacy_title", "Your data stays private"],
  ["history.privacy_desc", "Your voice dictations are stored only on your device. They can't be accessed from anywhere else."],
  ["history.retention_forever", "Forever"],
  ["history.retention_90days", "90 days"],
  ["history.retention_30days", "30 days"],
  ["history.retention_7days", "7 days"],
  ["history.download_audio", "Download audio"],
  ["history.retry", "Retry"],
  ["history.retrying", "Retrying\u2026"],
  ["vocab.title", "Vocabulary"],
  ["vocab.desc", "Custom replacements and terms to improve your dictation. Synced across your devices."],
  ["vocab.replacements", "Replacements"],
  ["vocab.replacements_desc", "Automatically replace words dictation often mishears with the ones you want."],
  ["vocab.from_placeholder", "Misheard word"],
  ["vocab.to_placeholder", "Replace with"],
  ["vocab.add", "Add"],
  ["vocab.terms", "Proper Nouns"],
  ["vocab.terms_desc", "Names, brands, and terms (like Tarnwick, MCP) to improve recognition accuracy."],
  ["vocab.term_placeholder", "Add term\u2026"],
  ["vocab.term_hint", "Press Enter to add. Click \u00d7 to remove."],
  ["account.title", "Account"],
  ["account.not_signed_in", "Not signed in"],
  ["account.sign_in.desc", "Sign in to enable cloud speech recognition and text polishing."],
  ["account.signin", "Sign in"],
  ["account.signing_in", "Signing in..."],
  ["about.title", "About"],
  ["about.description", "Version, license and support information."],
  ["about.tagline", "Voice input for any app"],
  ["about.website", "Website"],
  ["about.contact", "Contact Support"],
  ["about.privacy", "All your data lives on your device. Tarnwick never stores any of it."],
  ["about.check_updates", "Check for Updates"],
  ["about.checking", "Checking\u2026"],
  ["about.up_to_date", "You're on the latest version"],
  ["about.check_failed", "Check failed \u2014 try again later"],
  ["about.install_now", "Install Update \u2014 v{version}"],
  ["about.downloading", "Downloading\u2026 {pct}%"],
  ["about.restarting", "Restarting\u2026"],
  ["about.privacy_policy", "Privacy Policy"],
  ["about.terms", "Terms of Service"],
  ["common.loading", "Loading..."],
  ["recorder.processing", "Processing\u2026"],
  ["recorder.error.asr_failed", "Transcription failed \u2014 check connection"],
  ["recorder.error.not_signed_in", "Please sign in first"],
  ["recorder.error.generic", "Something went wrong"],
  ["preset.smart", "Smart \u00b7 cleans up rambling repetition"],
  ["preset.original", "Original \u00b7 keeps your words as spoken"],
];

// The tray and sidebar texts given in every language.
const givenTranslations: Record<string, Record<string, string>> = {
  "zh-CN": { "tray.settings": "设置", "tray.history": "历史记录", "tray.dictionary": "词典", "tray.account": "账号", "tray.about": "关于", "about.check_updates": "检查更新", "tray.quit": "退出", "nav.ai": "AI 处理", "nav.vocabulary": "词典" },
  "zh-TW": { "tray.settings": "設定", "tray.history": "歷史紀錄", "tray.dictionary": "詞典", "tray.account": "帳號", "tray.about": "關於", "about.check_updates": "檢查更新", "tray.quit": "結束", "nav.ai": "AI 處理", "nav.vocabulary": "詞典" },
  "ja": { "tray.settings": "設定", "tray.history": "履歴", "tray.dictionary": "辞書", "tray.account": "アカウント", "tray.about": "このアプリについて", "about.check_updates": "アップデートを確認", "tray.quit": "終了", "nav.ai": "AI 処理" },
  "ko": { "tray.settings": "설정", "tray.history": "기록", "tray.dictionary": "사전", "tray.account": "계정", "tray.about": "정보", "about.check_updates": "업데이트 확인", "tray.quit": "종료", "nav.ai": "AI 처리" },
  "fr": { "tray.settings": "Paramètres", "tray.history": "Historique", "tray.dictionary": "Dictionnaire", "tray.account": "Compte", "tray.about": "À propos", "about.check_updates": "Vérifier les mises à jour", "tray.quit": "Quitter", "nav.ai": "Traitement IA" },
  "de": { "tray.settings": "Einstellungen", "tray.history": "Verlauf", "tray.dictionary": "Wörterbuch", "tray.account": "Konto", "tray.about": "Über", "about.check_updates": "Nach Updates suchen", "tray.quit": "Beenden", "nav.ai": "KI-Verarbeitung" },
  "es": { "tray.settings": "Configuración", "tray.history": "Historial", "tray.dictionary": "Diccionario", "tray.account": "Cuenta", "tray.about": "Acerca de", "about.check_updates": "Buscar actualizaciones", "tray.quit": "Salir", "nav.ai": "Procesamiento IA" },
};

const englishKeys = Object.keys(en);
const translated = languageCodes.filter((code) => code !== "en");
const placeholders = (text: string) => text.match(/\{[^}]*\}/g) ?? [];

describe("text tables", () => {
  it("hold the 104 English keys, each table a subset in the same order", () => {
    expect(englishKeys).toHaveLength(104);
    for (const code of languageCodes) {
      const keys = Object.keys(tables[code]);
      expect(keys, code).toEqual(englishKeys.filter((key) => keys.includes(key)));
    }
  });

  it.each(translated)("%s is complete except for what the sidebar leaves English", (code) => {
    const missing = englishKeys.filter((key) => !(key in tables[code]));
    expect(missing).toEqual(code.startsWith("zh") ? [] : ["nav.vocabulary"]);
  });

  it.each(languageCodes)("%s has no empty text and no markup", (code) => {
    for (const [key, text] of Object.entries(tables[code])) {
      expect(text.trim(), `${code} ${key}`).not.toBe("");
      expect(text, `${code} ${key}`).not.toMatch(/[<>]/);
    }
  });

  it.each(languageCodes)("%s keeps each placeholder of the English text exactly once", (code) => {
    for (const [key, text] of Object.entries(tables[code])) {
      const english = placeholders(en[key as keyof typeof en]).sort();
      expect(placeholders(text).sort(), `${code} ${key}`).toEqual(english);
    }
    expect(placeholders(en["about.install_now"])).toEqual(["{version}"]);
    expect(placeholders(en["about.downloading"])).toEqual(["{pct}"]);
    expect(placeholders(en["recorder.error.not_saved"])).toEqual(["{reason}"]);
    expect(placeholders(en["recorder.error.recording_not_saved"])).toEqual(["{reason}"]);
  });

  it.each(languageCodes)("%s labels each sidebar tab like its tray item", (code) => {
    const table = tables[code];
    for (const tab of ["settings", "history", "account", "about"] as const) {
      expect(table[`nav.${tab}`], `${code} ${tab}`).toBe(table[`tray.${tab}`]);
    }
  });

  it("carry the given English texts byte for byte", () => {
    for (const [key, text] of givenEnglish) expect(en[key as keyof typeof en], key).toBe(text);
  });

  it.each(Object.keys(givenTranslations))("%s carries its given tray and sidebar texts byte for byte", (code) => {
    const table = tables[code as keyof typeof tables] as Record<string, string>;
    for (const [key, text] of Object.entries(givenTranslations[code])) expect(table[key], key).toBe(text);
  });

  it("show Simplified Chinese for the bare code zh", () => {
    expect(tables.zh).toBe(tables["zh-CN"]);
  });
});
