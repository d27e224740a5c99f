import { useEffect } from "react";
import { Router } from "./app/router";
import { followColourScheme } from "./app/theme";
import { followFullscreenKey } from "./app/fullscreenKey";
import { TitleBar } from "./app/TitleBar";
import { hasCommand } from "./bridge/available";
import { AccountRoot } from "./app/AccountRoot";
import type { BootReading } from "./screens/account/boot";
import { liveBackend } from "./bridge/backend";
import { seedCurrencyOnce } from "./model/currency/currency";
import { NoticeProvider } from "./ui/Notice";

export function App({ boot }: { boot?: BootReading } = {}) {
  useEffect(() => followColourScheme(), []);
  useEffect(() => followFullscreenKey(), []);
  // Accounts take over the window only once the backend can name who is signed in.
  const accounts = hasCommand("sync_session");
  return (
    <NoticeProvider>
      <div className="app">{accounts ? <AccountRoot be={liveBackend} boot={boot} /> : <WithoutAccounts />}</div>
    </NoticeProvider>
  );
}

function WithoutAccounts() {
  useEffect(() => {
    void seedCurrencyOnce(liveBackend);
  }, []);
  return (
    <>
      <TitleBar />
      <main className="app-main">
        <Router />
      </main>
    </>
  );
}
