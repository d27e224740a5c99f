import { initialOf, safeIcon } from "../../model/extensions/extensions";
import { Name } from "../../ui/Name";

// The extension's own picture when it is a data image, else the first letter of its name.
export function ExtensionIcon({ name, iconUrl, size = 20 }: { name: string; iconUrl?: string; size?: number }) {
  const src = safeIcon(iconUrl);
  return src ? (
    <img className="ext-icon" src={src} alt="" width={size} height={size} />
  ) : (
    <span className="ext-icon ext-letter" aria-hidden="true" style={{ width: size, height: size }}>{initialOf(name)}</span>
  );
}

// A name as plain text: isolated from the text around it and clipped to its box.
export function ExtensionName({ name }: { name: string }) {
  return <Name className="ext-name" text={name} title={name} />;
}
