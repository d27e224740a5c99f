import { useEffect, useState } from "react";
import { invoke } from "./bridge";

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    invoke<string>("core_version").then(setVersion, (e) => setError(String(e)));
  }, []);
  return (
    <main className="app">
      <h1>Zorvane</h1>
      <p data-testid="version">{version ?? error ?? "…"}</p>
    </main>
  );
}
