import { useEffect, useState } from "react";
import { initials } from "./initials";

export interface WorkspaceBadgeProps {
  name: string;
  colour: string | null;
  logo?: string | null;
  size?: number;
  // Shown instead of the initials of the name (a preview may show only one letter).
  text?: string;
}

// A workspace's logo, or its initials on its accent colour when it has none or the logo
// cannot be loaded.
export function WorkspaceBadge({ name, colour, logo, size = 40, text }: WorkspaceBadgeProps) {
  const [broken, setBroken] = useState(false);
  useEffect(() => setBroken(false), [logo]);
  const style = { width: size, height: size, fontSize: Math.round(size * 0.38), background: colour ?? undefined };
  if (logo && !broken) {
    return (
      <span className="badge badge-logo" style={{ width: size, height: size }}>
        <img src={logo} alt="" width={size} height={size} onError={() => setBroken(true)} draggable={false} />
      </span>
    );
  }
  return (
    <span className="badge" style={style} aria-hidden="true">
      {text ?? initials(name)}
    </span>
  );
}
