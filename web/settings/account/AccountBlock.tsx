// The foot of the sidebar: the signed-in user with a sign-out button, or the
// sign-in button. Its texts follow the sidebar, which subscribes to the
// interface language and redraws it.
import { t } from "@shared/i18n";
import { SignInIcon, SignOutIcon } from "../frame/icons";
import { Avatar } from "./Avatar";
import { signOut } from "./storedSignIn";
import { useAuthUser } from "./useAuthUser";
import { useSignIn } from "./useSignIn";

export function AccountBlock() {
  const { isSignedIn, user, reload } = useAuthUser();
  const { startSignIn, polling } = useSignIn();

  if (isSignedIn && user) {
    const both = user.name !== "" && user.email !== "";
    const signOutAndReload = () =>
      signOut().then(reload, (error: unknown) => {
        console.error("sign out failed:", error);
      });
    return (
      <div className="flex items-center gap-2.5 px-1">
        <Avatar user={user} size={28} fallback="?" />
        <div className="min-w-0 flex-1">
          <div className="truncate text-[13px] font-medium text-[#3d3529]">{user.name || user.email}</div>
          {both && <div className="truncate text-[10px] text-[#a09080]">{user.email}</div>}
        </div>
        <button
          type="button"
          title="Sign out"
          aria-label="Sign out"
          onClick={() => void signOutAndReload()}
          className="rounded-md p-1.5 text-[#8a7e72] transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] hover:bg-[#ece5dd] hover:text-[#3d3529]"
        >
          <SignOutIcon size={16} />
        </button>
      </div>
    );
  }

  return (
    <button
      type="button"
      disabled={polling}
      onClick={() => startSignIn(() => void reload())}
      className="flex w-full items-center justify-center gap-2 rounded-lg bg-[#3d3529] px-3 py-2 text-sm font-medium text-white transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] hover:bg-[#2a241c] disabled:opacity-60"
    >
      <SignInIcon size={16} />
      {polling ? t("account.signing_in") : t("account.signin")}
    </button>
  );
}
