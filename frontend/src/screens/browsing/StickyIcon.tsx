// A pinned site's image: the first of its candidates that loads, else its letter (or
// nothing, where the caller wants the image hidden).
import { useEffect, useRef, useState } from "react";
import { iconCandidates, tileLetter } from "../../model/browsing/stickies";

export function StickyIcon({ ws, icon, url, name, size, letter = true }: { ws: string; icon: string | null; url: string; name: string; size: number; letter?: boolean }) {
  const candidates = iconCandidates(icon, url, ws);
  const key = candidates.join("\n");
  const [tried, setTried] = useState(0);
  useEffect(() => setTried(0), [key]);
  const src = candidates[tried];
  // Only the candidate that failed moves on, however often its failure is told.
  const fail = (failed: string) => setTried((n) => (candidates[n] === failed ? n + 1 : n));
  const img = useRef<HTMLImageElement>(null);
  // A load that failed before the page listened tells no error: the image says so itself.
  useEffect(() => {
    const i = img.current;
    if (src !== undefined && i && i.complete && i.naturalWidth === 0) fail(src);
  }, [src]); // eslint-disable-line react-hooks/exhaustive-deps
  if (src === undefined) {
    return letter ? <span className="sticky-letter" aria-hidden="true">{tileLetter(name)}</span> : null;
  }
  return <img ref={img} className="sticky-img" src={src} alt="" width={size} height={size} draggable={false} onError={() => fail(src)} />;
}
