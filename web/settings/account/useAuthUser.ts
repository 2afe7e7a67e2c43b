import { useCallback, useEffect, useRef, useState } from "react";
import { getSettings } from "@shared/backend";
import { subscribeAuthChange } from "./authListeners";

export interface AuthUser {
  email: string;
  name: string;
  imageUrl: string;
}

export interface AuthView {
  /** False until the first read has finished, whatever its outcome. */
  isLoaded: boolean;
  isSignedIn: boolean;
  /** Null while signed out. */
  user: AuthUser | null;
  reload: () => Promise<void>;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/**
 * Who is signed in, read from the settings: signed in exactly when
 * `auth_token` is not empty. Reads again on every sign-in change of the page;
 * a failed read counts as signed out.
 */
export function useAuthUser(): AuthView {
  const [state, setState] = useState<Omit<AuthView, "reload">>({ isLoaded: false, isSignedIn: false, user: null });
  // Only the newest read may set the view.
  const reads = useRef(0);

  const reload = useCallback(async () => {
    const read = ++reads.current;
    let next: Omit<AuthView, "reload">;
    try {
      const settings = await getSettings();
      next =
        text(settings.auth_token) !== ""
          ? {
              isLoaded: true,
              isSignedIn: true,
              user: {
                email: text(settings.auth_user_email),
                name: text(settings.auth_user_name),
                imageUrl: text(settings.auth_user_image),
              },
            }
          : { isLoaded: true, isSignedIn: false, user: null };
    } catch {
      next = { isLoaded: true, isSignedIn: false, user: null };
    }
    if (read === reads.current) setState(next);
  }, []);

  useEffect(() => {
    void reload();
    return subscribeAuthChange(() => void reload());
  }, [reload]);

  return { ...state, reload };
}
