// Home's word on each invoice finalised here whose number the server has not confirmed yet
// (its PDF waits for it), as the invoice and its list tell it.
import { NUMBER_UNCONFIRMED_TEXT, useUnconfirmedNumbers } from "../../model/invoicing/unconfirmed";
import { Button } from "../../ui/Button";
import { navigate } from "../../ui/navigate";
import { plainName } from "../../ui/Name";

export function UnconfirmedNumbers({ workspaces }: { workspaces: readonly { id: string; name: string }[] }) {
  const list = useUnconfirmedNumbers();
  if (list.length === 0) return null;
  const nameOf = (id: string) => workspaces.find((w) => w.id === id)?.name;
  return (
    <>
      {list.map((inv) => {
        const ws = nameOf(inv.wsId);
        return (
          <div className="home-notice" role="status" key={inv.id} data-testid="unconfirmed-number" data-no-picture>
            <div className="home-notice-text">
              <strong>{ws ? `${inv.number} in ${plainName(ws)}` : inv.number}</strong>
              <p>{NUMBER_UNCONFIRMED_TEXT}</p>
            </div>
            <Button onClick={() => navigate("invoices")}>Show invoices</Button>
          </div>
        );
      })}
    </>
  );
}
