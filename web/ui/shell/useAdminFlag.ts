import { useEffect, useState } from "react";
import { getBackendClient } from "../../account/backend";
import { useUserStore } from "../../account/user";

const ADMIN_ROLES = ["admin", "super_admin"];

/**
 * True while the signed-in user's profile names an administrative role. Cleared
 * whenever the access token or the login status changes, then fetched again;
 * the fetched nickname, avatar and role are written into the user record.
 */
export function useAdminFlag(): boolean {
  const accessToken = useUserStore((s) => s.accessToken);
  const loginStatus = useUserStore((s) => s.loginStatus);
  const [admin, setAdmin] = useState(false);

  useEffect(() => {
    setAdmin(false);
    if (!useUserStore.getState().isLoggedIn()) return;
    let live = true;
    getBackendClient()
      .getProfile()
      .then((profile) => {
        if (!live || !profile) return;
        const fields: Record<string, unknown> = {};
        for (const key of ["nickname", "avatarUrl", "accountRole"] as const) {
          if (profile[key] !== undefined) fields[key] = profile[key];
        }
        useUserStore.getState().updateUser(fields);
        setAdmin(ADMIN_ROLES.includes(String(profile.accountRole)));
      })
      .catch(() => {
        // The account button still works; the administration entry stays hidden.
      });
    return () => {
      live = false;
    };
  }, [accessToken, loginStatus]);

  return admin;
}
