// A site's small icon from the program's own icon route; the site's first letter when the
// engine has none. No outside address is ever asked.
import { useEffect, useRef, useState } from "react";
import { siteIconUrl } from "../../model/browsing/logic";
import { tileLetter } from "../../model/browsing/stickies";

export function SiteIcon({
  workspaceId,
  url,
  domain,
  letterOf,
  size = 20,
}: {
  workspaceId: string;
  url?: string;
  domain?: string;
  letterOf: string;
  size?: number;
}) {
  const [failed, setFailed] = useState(false);
  const by = url !== undefined ? { url } : domain !== undefined ? { domain } : null;
  const img = useRef<HTMLImageElement>(null);
  // A load that failed before the page listened tells no error: the image says so itself.
  useEffect(() => {
    const i = img.current;
    if (i && i.complete && i.naturalWidth === 0) setFailed(true);
  });
  if (failed || by === null || !workspaceId) {
    const letter = tileLetter(letterOf);
    return (
      <span className="site-icon site-icon-letter" style={{ width: size, height: size }} aria-hidden="true">
        {letter}
      </span>
    );
  }
  return (
    <img
      ref={img}
      className="site-icon"
      src={siteIconUrl(workspaceId, by)}
      width={size}
      height={size}
      alt=""
      onError={() => setFailed(true)}
    />
  );
}
