// The Settings tab: the two hotkeys, the dictation and interface languages,
// the input device, the permissions and launch at login. Every control
// writes its setting when it changes; there is no save step.
import { useState } from "react";
import { interfaceLanguages, useI18n } from "@shared/i18n";
import { useAuthUser } from "../account/useAuthUser";
import { PermissionRow, SettingRow, SettingsSection } from "../common/layout";
import { selectClass } from "../common/styles";
import { useAudioDevices } from "../common/useAudioDevices";
import { openPermissionSettings, usePermissions } from "../common/usePermissions";
import { useSettings } from "../common/useSettings";
import { applyHotkey } from "../hotkeys/applyHotkey";
import { hotkeySettings, type HotkeyKind } from "../hotkeys/hotkeys";
import { useHotkeyCapture } from "../hotkeys/useHotkeyCapture";
import { LanguageSelect } from "../languages/LanguageSelect";
import { HotkeyInput } from "./HotkeyInput";
import { LaunchAtLoginSwitch } from "./LaunchAtLoginSwitch";

const ignore = () => {};

export function SettingsTab() {
  const { t, changeLanguage } = useI18n();
  const { settings, saving, update } = useSettings();
  const { isLoaded, isSignedIn } = useAuthUser();
  const devices = useAudioDevices();
  const permissions = usePermissions();
  const [refused, setRefused] = useState<Partial<Record<HotkeyKind, string>>>({});

  const shownHotkey = (kind: HotkeyKind) => settings?.[hotkeySettings[kind].key] ?? hotkeySettings[kind].fallback;
  const apply = (kind: HotkeyKind, text: string) => {
    setRefused((errors) => ({ ...errors, [kind]: undefined }));
    void applyHotkey(kind, text, shownHotkey(kind), update, (message) =>
      setRefused((errors) => ({ ...errors, [kind]: message })),
    );
  };
  const captures = {
    dictation: useHotkeyCapture("dictation", (text) => apply("dictation", text)),
    paste: useHotkeyCapture("paste", (text) => apply("paste", text)),
  };

  if (!settings) return <div className="p-8 text-sm text-[#a09080]">{t("common.loading")}</div>;

  const hotkeyRow = (kind: HotkeyKind, label: string, description: string) => (
    <div>
      <SettingRow label={label} description={description}>
        <HotkeyInput
          hotkey={shownHotkey(kind)}
          recording={captures[kind].capturing}
          disabled={saving}
          recordingLabel={t("keyboard.press")}
          onClick={captures[kind].start}
          onClear={() => apply(kind, "")}
        />
      </SettingRow>
      {refused[kind] && <p className="mt-1.5 text-right text-xs text-red-600">{refused[kind]}</p>}
    </div>
  );

  return (
    <div className="mx-auto max-w-[672px] px-8 pb-8 pt-2">
      <h1 className="text-2xl font-bold text-[#3d3529]">{t("settings.title")}</h1>
      <p className="mt-1 text-sm text-[#8a7e72]">{t("settings.description")}</p>

      <SettingsSection title={t("keyboard.title")}>
        {hotkeyRow("dictation", t("keyboard.hotkey"), t("keyboard.hotkey.desc"))}
        {hotkeyRow("paste", t("keyboard.paste_hotkey"), t("keyboard.paste_hotkey.desc"))}
      </SettingsSection>

      <SettingsSection title={t("language.title")}>
        <SettingRow label={t("language.voice_input")} description={t("language.voice_input.desc")}>
          <LanguageSelect
            value={settings.language ?? ""}
            placeholder={t("language.voice_input.select")}
            disabled={saving}
            onChange={(code) => void update("language", code).catch(ignore)}
          />
        </SettingRow>
        <SettingRow label={t("language.interface")} description={t("language.interface.desc")}>
          <select
            aria-label={t("language.interface")}
            className={selectClass}
            value={settings.interface_language ?? "en"}
            disabled={saving}
            onChange={(event) => {
              const code = event.target.value;
              void update("interface_language", code).catch(ignore);
              changeLanguage(code);
            }}
          >
            {interfaceLanguages.map((language) => (
              <option key={language.code} value={language.code}>
                {language.label}
              </option>
            ))}
          </select>
        </SettingRow>
      </SettingsSection>

      {isLoaded && !isSignedIn && (
        <div className="mt-8 flex items-start gap-2 rounded-lg border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-800">
          <span aria-hidden="true">⚠</span>
          <span>{t("settings.signin_warning")}</span>
        </div>
      )}

      <SettingsSection title={t("permission.title")}>
        <SettingRow label={t("audio.input")} description={t("audio.input.desc")}>
          <select
            aria-label={t("audio.input")}
            className={`${selectClass} max-w-[280px] truncate`}
            value={settings.audio_device ?? "default"}
            disabled={saving}
            onChange={(event) => void update("audio_device", event.target.value).catch(ignore)}
          >
            <option value="default">{t("audio.default")}</option>
            {devices.map((device) => (
              <option key={device.name} value={device.name}>
                {device.name}
              </option>
            ))}
          </select>
        </SettingRow>
        <PermissionRow
          title={t("permission.mic.title")}
          description={t("permission.mic.desc")}
          granted={permissions.microphoneGranted}
          onRequest={() => openPermissionSettings("microphone")}
        />
        <PermissionRow
          title={t("permission.ax.title")}
          description={t("permission.ax.desc")}
          granted={permissions.accessibilityGranted}
          onRequest={() => openPermissionSettings("accessibility")}
        />
      </SettingsSection>

      <SettingsSection title={t("startup.title")}>
        <SettingRow label={t("startup.launch_at_login")} description={t("startup.launch_at_login.desc")}>
          <LaunchAtLoginSwitch label={t("startup.launch_at_login")} />
        </SettingRow>
      </SettingsSection>
    </div>
  );
}
