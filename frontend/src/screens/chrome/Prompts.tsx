// Site permission prompts: a card over the dimmed page in the workspace window, a row
// in the torn window.
import { Icons } from "../../ui/lineIcons";
import { permissionHost, permissionTexts, type PermissionIcon, type PermissionRequest } from "./permissions";
import { Name } from "../../ui/Name";

const ICONS: Record<PermissionIcon, () => React.JSX.Element> = {
  camera: Icons.camera,
  mic: Icons.mic,
  "map-pin": Icons.mapPin,
  bell: Icons.bell,
  shield: Icons.shield,
};

// `top`: where the page area starts below the chrome; the dimmed layer covers the page only.
export function PermissionCard({ request, top = 0, onAnswer }: { request: PermissionRequest; top?: number; onAnswer(id: number, allow: boolean): void }) {
  const t = permissionTexts(request.kind);
  const Icon = ICONS[t.icon];
  return (
    // Clicks outside the card do nothing: the user has to answer.
    <div className="perm-layer" data-testid="permission-layer" style={{ top }}>
      <div className="perm-card" role="alertdialog" aria-labelledby={`perm-${request.id}`} key={request.id}>
        <span className="perm-icon"><Icon /></span>
        <div className="perm-text">
          <div className="perm-head" id={`perm-${request.id}`}>
            <Name className="perm-host" text={permissionHost(request.origin)} /> wants to {t.verb}
          </div>
          <div className="perm-sentence">{t.sentence}</div>
        </div>
        <div className="perm-buttons">
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => onAnswer(request.id, false)}>Block</button>
          <button type="button" className="btn btn-primary btn-sm" onClick={() => onAnswer(request.id, true)}>Allow</button>
        </div>
      </div>
    </div>
  );
}

export function PermissionRow({ request, onAnswer }: { request: PermissionRequest; onAnswer(id: number, allow: boolean): void }) {
  const t = permissionTexts(request.kind);
  const Icon = ICONS[t.icon];
  return (
    <div className="perm-row" role="alert">
      <span className="perm-row-icon"><Icon /></span>
      <span className="perm-row-text">
        <Name className="perm-host" text={permissionHost(request.origin)} /> wants to {t.verb}
      </span>
      <button type="button" className="chrome-text-btn" onClick={() => onAnswer(request.id, false)}>Block</button>
      <button type="button" className="chrome-text-btn is-primary" onClick={() => onAnswer(request.id, true)}>Allow</button>
    </div>
  );
}
