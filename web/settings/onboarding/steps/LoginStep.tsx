import { useEffect } from "react";
import { Avatar } from "../../account/Avatar";
import { useAuthUser } from "../../account/useAuthUser";
import { useSignIn } from "../../account/useSignIn";
import { Hint, PrimaryButton, StepHeading } from "../parts";

/** How long the signed-in card shows before the walk-through moves on by itself. */
export const SIGNED_IN_PAUSE_MS = 1000;

/** The sign-in, through the browser. The only way on is a sign-in: then the step moves on by itself. */
export function LoginStep({ onNext }: { onNext: () => void }) {
  const { isSignedIn, user, reload } = useAuthUser();
  const { startSignIn, polling } = useSignIn();

  useEffect(() => {
    if (!isSignedIn) return;
    const timer = setTimeout(onNext, SIGNED_IN_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [isSignedIn, onNext]);

  return (
    <div className="flex flex-col gap-6">
      <StepHeading title="Sign In" line="Sign in to enable cloud transcription and AI polish." />
      {isSignedIn && user ? (
        <div className="flex items-center gap-3 rounded-xl border border-green-200 bg-green-50 px-4 py-3">
          <Avatar user={user} size={40} fallback="U" />
          <div className="min-w-0">
            <div className="truncate text-sm font-semibold text-[#3d3529]">{user.name || "Signed in"}</div>
            <div className="truncate text-xs text-[#8a7e72]">{user.email}</div>
          </div>
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          <PrimaryButton disabled={polling} onClick={() => startSignIn(() => void reload())}>
            {polling ? "Waiting for sign-in..." : "Sign in with browser →"}
          </PrimaryButton>
          {polling ? (
            <Hint className="animate-pulse">Complete sign-in in your browser. This page will update automatically.</Hint>
          ) : (
            <Hint>Opens your browser for secure sign-in via Google, Apple, or email</Hint>
          )}
        </div>
      )}
    </div>
  );
}
