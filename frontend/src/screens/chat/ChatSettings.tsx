// The "Chat" section of the settings page "Notifications & Privacy": this device's switch
// for message notifications, stored when the settings are saved.
export function ChatSettings({ on, onChange }: { on: boolean; onChange(on: boolean): void }) {
  return (
    <div className="card" data-testid="settings-chat">
      <div className="card-title">Chat</div>
      <label className="setting-row toggle-row">
        <div>
          <div className="setting-label">Show message notifications</div>
          <div className="field-hint">
            System notification when a message arrives (this device). Unread badges stay on either way - and you can mute individual conversations from the bell in their header.
          </div>
        </div>
        <input type="checkbox" role="switch" className="switch" aria-label="Show message notifications" checked={on} onChange={(e) => onChange(e.target.checked)} />
      </label>
    </div>
  );
}
