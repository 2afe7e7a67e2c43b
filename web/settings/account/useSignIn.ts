import { useCallback, useEffect, useRef, useState } from "react";
import { SignInAttempt } from "./signIn";

export interface SignInControl {
  /** Starts a new attempt; `onSignedIn` runs once the sign-in is stored. */
  startSignIn: (onSignedIn?: () => void) => void;
  /** True while this control's attempt polls. */
  polling: boolean;
}

/** A sign-in control of one view: its own attempt and its own `polling`, stopped when the view goes away. */
export function useSignIn(): SignInControl {
  const [polling, setPolling] = useState(false);
  const attempt = useRef<SignInAttempt | undefined>(undefined);

  const startSignIn = useCallback((onSignedIn?: () => void) => {
    attempt.current?.stop();
    const next = new SignInAttempt({ onPollingChange: setPolling, onSignedIn });
    attempt.current = next;
    void next.start();
  }, []);

  useEffect(
    () => () => {
      attempt.current?.stop();
    },
    [],
  );

  return { startSignIn, polling };
}
