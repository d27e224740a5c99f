// The address bar's "Suggest a strong password", shown on the tab whose page last asked
// for one (a new-password box took the focus there).
import { useEffect, useState } from "react";
import { call, has, on } from "../../model/browsing/backend";
import { generatePassword } from "../../model/vault/pwgen";

export function StrongPassword({ ws, activeTabId }: { ws: string; activeTabId: string | null }) {
  const [offerTab, setOfferTab] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [tick, setTick] = useState(false);

  useEffect(() => {
    if (!has("pwgen_fill")) return;
    return on<unknown>("pwgen-offer", (p) => {
      if (!p || typeof p !== "object") return;
      const o = p as { workspaceId?: unknown; tabId?: unknown };
      if (o.workspaceId === ws && typeof o.tabId === "string") setOfferTab(o.tabId);
    });
  }, [ws]);
  useEffect(() => setOpen(false), [activeTabId]);

  if (!offerTab || offerTab !== activeTabId) return null;
  const toggle = () => {
    if (!open) setPassword(generatePassword());
    setOpen(!open);
  };
  const use = () => {
    // Through the program, which takes the password off the clipboard again 30 seconds on.
    void call("copy_to_clipboard", { text: password, secret: true }).catch(() => {});
    void call("pwgen_fill", { tabId: offerTab, password });
    setOpen(false);
    setTick(true);
    setTimeout(() => setTick(false), 2000);
  };
  return (
    <span className="pwkey">
      <button type="button" className="address-star" title="Suggest a strong password" aria-label="Suggest a strong password" onClick={toggle}>
        {tick ? "✓" : "🛡"}
      </button>
      {open && (
        <div className="pwkey-picker pwgen-panel" role="dialog" aria-label="Suggested password">
          <p className="pwkey-head">Suggested password</p>
          <code className="pwgen-value">{password}</code>
          <p className="pwgen-note">Fills the password box (and its Confirm twin) and copies it to your clipboard. Zorvane offers to save it when you sign in.</p>
          <div className="pwgen-actions">
            <button type="button" className="pwkey-row" onClick={() => setPassword(generatePassword())}>New one</button>
            <button type="button" className="pwkey-row" onClick={use}>Use password</button>
          </div>
        </div>
      )}
    </span>
  );
}
