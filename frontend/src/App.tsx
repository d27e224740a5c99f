import { useEffect } from "react";
import { Router } from "./app/router";
import { followColourScheme } from "./app/theme";
import { TitleBar } from "./app/TitleBar";
import { liveBackend } from "./screens/workspaces/backend";
import { seedCurrencyOnce } from "./screens/first-run/currency";
import { NoticeProvider } from "./ui/Notice";

export function App() {
  useEffect(() => followColourScheme(), []);
  useEffect(() => {
    void seedCurrencyOnce(liveBackend);
  }, []);
  return (
    <NoticeProvider>
      <div className="app">
        <TitleBar />
        <main className="app-main">
          <Router />
        </main>
      </div>
    </NoticeProvider>
  );
}
