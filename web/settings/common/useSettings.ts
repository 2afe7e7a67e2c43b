import { useCallback, useEffect, useRef, useState } from "react";
import { getSettings, setSetting, type Settings } from "@shared/backend";

export interface SettingsHook {
  /** The whole map, or undefined until the first answer. */
  settings: Settings | undefined;
  /** True while a write runs. */
  saving: boolean;
  /** Stores one setting and merges it into the map; a rejection reaches the caller. */
  update: (key: string, value: string) => Promise<void>;
  /** Reads the whole map again. */
  reload: () => Promise<void>;
}

/**
 * The settings of one view: read once when the view opens, written one key at
 * a time. There is no save step and no page-wide store; `saving` is one flag,
 * set by every write and cleared when any write ends.
 */
export function useSettings(): SettingsHook {
  const [settings, setSettings] = useState<Settings>();
  const [saving, setSaving] = useState(false);
  // Only the newest read may replace the map.
  const reads = useRef(0);

  const reload = useCallback(async () => {
    const read = ++reads.current;
    const map = await getSettings();
    if (read === reads.current) setSettings(map);
  }, []);

  const update = useCallback(async (key: string, value: string) => {
    setSaving(true);
    try {
      await setSetting(key, value);
      setSettings((map) => (map ? { ...map, [key]: value } : map));
    } finally {
      setSaving(false);
    }
  }, []);

  useEffect(() => {
    reload().catch(() => {
      // The view stays on its loading text until it is opened again.
    });
  }, [reload]);

  return { settings, saving, update, reload };
}
