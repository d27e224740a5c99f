// A pinned site's image: the first of its candidates that loads, else its letter (or
// nothing, where the caller wants the image hidden).
import { useEffect, useState } from "react";
import { iconCandidates, tileLetter } from "./stickies";

export function StickyIcon({ ws, icon, url, name, size, letter = true }: { ws: string; icon: string | null; url: string; name: string; size: number; letter?: boolean }) {
  const candidates = iconCandidates(icon, url, ws);
  const key = candidates.join("\n");
  const [tried, setTried] = useState(0);
  useEffect(() => setTried(0), [key]);
  const src = candidates[tried];
  if (src === undefined) {
    return letter ? <span className="sticky-letter" aria-hidden="true">{tileLetter(name)}</span> : null;
  }
  return <img className="sticky-img" src={src} alt="" width={size} height={size} draggable={false} onError={() => setTried((n) => n + 1)} />;
}
