// The Account tab: who is signed in. Signing in happens through the button
// at the foot of the sidebar.
import { useI18n } from "@shared/i18n";
import { UserIcon } from "../frame/icons";
import { Avatar } from "./Avatar";
import { useAuthUser } from "./useAuthUser";

export function AccountTab() {
  const { t } = useI18n();
  const { isLoaded, isSignedIn, user } = useAuthUser();

  if (!isLoaded) return <div className="p-8 text-sm text-[#a09080]">{t("common.loading")}</div>;

  return (
    <div className="mx-auto max-w-[672px] px-8 pb-8 pt-2">
      <h1 className="text-2xl font-bold text-[#3d3529]">{t("account.title")}</h1>
      <p className="mt-1 text-sm text-[#8a7e72]">{isSignedIn ? t("account.description") : t("account.sign_in.desc")}</p>
      {isSignedIn && user ? (
        <div className="mt-8 flex items-center gap-4 rounded-xl border border-[#e8e0d8] bg-[#f9f5f0] p-5">
          <Avatar user={user} size={48} fallback="U" prominent />
          <div className="min-w-0">
            <div className="truncate font-semibold text-[#3d3529]">{user.name || "User"}</div>
            <div className="truncate text-sm text-[#8a7e72]">{user.email}</div>
          </div>
        </div>
      ) : (
        <div className="mt-8 flex flex-col items-center rounded-xl border border-[#e8e0d8] bg-[#f9f5f0] px-6 py-10 text-center">
          <UserIcon size={40} className="text-[#c4b8a8]" />
          <div className="mt-3 font-medium text-[#3d3529]">{t("account.not_signed_in")}</div>
          <div className="mt-1 text-sm text-[#8a7e72]">{t("account.not_signed_in.desc")}</div>
        </div>
      )}
    </div>
  );
}
