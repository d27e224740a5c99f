// The home screen's revoke cards: one per teammate who lost password access, listing the
// sites worth changing. Shown only while there are cards; reloaded after each pass that put
// one up, after each pull, and every 30 seconds while the window is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  cardDate,
  dismissShareCard,
  loadShareCards,
  saveShareCardCsv,
  shareCardsAvailable,
  type ShareCard,
} from "../../model/vault/shareCards";
import { bridgeAvailable, listen } from "../../bridge/index";
import { Button, IconButton } from "../../ui/Button";
import { everyWhileShown, keepIfSame } from "../../ui/usePolled";
import { Name, plainName } from "../../ui/Name";

const POLL_MS = 30_000;
const SAVED_MS = 2_500;

function Card({ card, onGone }: { card: ShareCard; onGone: () => void }) {
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const dismiss = () => void dismissShareCard(card.id).then(onGone, onGone);
  const save = () =>
    void saveShareCardCsv(card.id)
      .then((written) => {
        if (!written) return;
        setSaved(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setSaved(false), SAVED_MS);
      })
      .catch(() => {});
  return (
    <div className="home-notice revoke-card" role="status" data-testid="revoke-card">
      <div className="home-notice-text">
        <strong>{`Password access revoked for ${plainName(card.memberLabel)}`}</strong>
        <span className="revoke-card-date">{cardDate(card.createdAt)}</span>
        <p>
          Revoking password access prevents your team from gaining access to credentials you share from this point on. They may have already copied down
          passwords they've had access to in the past. To be sure, please change any sensitive passwords for the following sites:
        </p>
        {card.items.length === 0 ? (
          <p>No shared credentials were readable at the time - nothing to change.</p>
        ) : (
          <table className="revoke-card-table">
            <thead>
              <tr>
                <th>Site</th>
                <th>User ID</th>
              </tr>
            </thead>
            <tbody>
              {card.items.map((item, i) => (
                <tr key={i}>
                  <td>
                    <Name text={item.site} />
                  </td>
                  <td>
                    <Name text={item.username} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="revoke-card-actions">
          <Button onClick={save}>Save as CSV</Button>
          {saved && <span role="status">Saved</span>}
          <Button variant="primary" onClick={dismiss}>
            Done
          </Button>
        </div>
      </div>
      <IconButton title="Dismiss" aria-label="Dismiss" onClick={dismiss}>
        ×
      </IconButton>
    </div>
  );
}

export function RevokeCards() {
  const [cards, setCards] = useState<ShareCard[]>([]);
  const reload = useCallback(() => {
    loadShareCards().then((next) => setCards((was) => keepIfSame(was, next)), () => {});
  }, []);
  useEffect(() => {
    if (!shareCardsAvailable()) return;
    reload();
    // A pass that put up a card (on this computer, or here after a key drawn on another of
    // the owner's) shows it at once, and so does a pull that brought a card put away on
    // another of them; the poll is the fallback.
    const offs = bridgeAvailable() ? ["pwshare-cards-changed", "sync-applied"].map((e) => listen(e, reload)) : [];
    const stop = everyWhileShown(reload, POLL_MS);
    return () => {
      offs.forEach((off) => off());
      stop();
    };
  }, [reload]);
  if (cards.length === 0) return null;
  return (
    <div className="revoke-cards">
      {cards.map((c) => (
        <Card key={c.id} card={c} onGone={reload} />
      ))}
    </div>
  );
}
