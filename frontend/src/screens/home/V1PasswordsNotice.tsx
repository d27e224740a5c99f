// The home screen's offer to bring the first version's passwords across, while the account
// preference v1_pw_pending says they are still waiting ("1"); "open", which can arrive with
// the synced preferences, opens the import at once.
import { useEffect, useState } from "react";
import { invoke, listen, bridgeAvailable } from "../../bridge/index";
import { hasCommand } from "../../bridge/available";
import { navigate } from "../../ui/navigate";
import { askLegacyImport } from "../../model/vault/credentials";
import { Button, IconButton } from "../../ui/Button";

const KEY = "v1_pw_pending";

export function V1PasswordsNotice() {
  const [pending, setPending] = useState(false);
  useEffect(() => {
    if (!hasCommand("import_v1_passwords") || !hasCommand("account_pref_get")) return;
    const read = () =>
      invoke<string | null>("account_pref_get", { key: KEY })
        .then((v) => {
          if (v === "open") {
            void invoke("account_pref_set", { key: KEY, value: "1" }).catch(() => {});
            askLegacyImport();
            navigate("passwords");
            return;
          }
          setPending(v === "1");
        })
        .catch(() => setPending(false));
    read();
    const off = bridgeAvailable() ? listen("account-prefs-changed", read) : () => {};
    return off;
  }, []);
  if (!pending) return null;
  return (
    <div className="home-notice" role="status" data-testid="v1-passwords-notice">
      <div className="home-notice-text">
        <strong>Your Zorvane 1 passwords are ready to bring across</strong>
        <p>
          They go into your private vault. Bring your Workspaces across first and each login is filed where it belonged - otherwise they land safely in your
          Default Workspace.
        </p>
      </div>
      <Button
        variant="primary"
        onClick={() => {
          askLegacyImport();
          navigate("passwords");
        }}
      >
        Bring them across
      </Button>
      <IconButton
        title="Hide this - you can still import from the password manager"
        aria-label="Hide this - you can still import from the password manager"
        onClick={() => {
          setPending(false);
          void invoke("account_pref_set", { key: KEY, value: "0" }).catch(() => {});
        }}
      >
        ×
      </IconButton>
    </div>
  );
}
