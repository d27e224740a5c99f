// "Book this slot": a calendar event for a picked time with the chosen people, which
// reaches them as a proposal to accept or decline.
import { useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { computerZone } from "../../model/teams/availability";
import { failText } from "./common";
import { clock, slotDate } from "./FindTimeDialog";
import { plainName } from "../../ui/Name";

export interface BookSlotFormProps {
  be: Backend;
  slot: { startUnix: number; endUnix: number };
  attendees: readonly { accountId: string; label: string }[];
  workspaceId: string;
  // All-teams mode names the team whose calendar gets the booking.
  teamName?: string | null;
  partial?: boolean;
  // The new entry's id and title, as the calendar answered.
  onBooked(entry: { id: string; title: string }): void;
  onClose(): void;
}

export function bookingArgs(p: Pick<BookSlotFormProps, "slot" | "attendees" | "workspaceId">, title: string) {
  const labels = [...new Set(p.attendees.map((a) => a.label))];
  const ids = p.attendees.map((a) => a.accountId);
  return {
    workspaceId: p.workspaceId,
    type: "event",
    title: title.trim() === "" ? "Meeting" : title.trim(),
    startUnix: p.slot.startUnix,
    endUnix: p.slot.endUnix,
    allDay: false,
    tz: computerZone(),
    notes: labels.length > 0 ? `Required: ${labels.join(", ")}` : null,
    attendees: ids.length > 0 ? ids : null,
  };
}

export function BookSlotForm(p: BookSlotFormProps) {
  const [title, setTitle] = useState("Meeting");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const labels = [...new Set(p.attendees.map((a) => a.label))];

  const book = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const input = bookingArgs(p, title);
      const made = await p.be.invoke<{ id?: unknown; title?: unknown } | null>("create_entry", { input });
      p.onBooked({
        id: typeof made?.id === "string" ? made.id : "",
        title: typeof made?.title === "string" ? made.title : input.title,
      });
    } catch (e) {
      setError(failText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && p.onClose()}
      title="Book this slot"
      size="sm"
      testId="book-slot"
      footer={
        <>
          <Button variant="ghost" onClick={p.onClose}>
            Cancel
          </Button>
          <Button variant="primary" disabled={busy} onClick={() => void book()}>
            {busy ? "Booking…" : "Book it"}
          </Button>
        </>
      }
    >
      <p>
        {slotDate(p.slot.startUnix)}, {clock(p.slot.startUnix)} – {clock(p.slot.endUnix)}
      </p>
      {p.teamName && (
        <p className="team-muted">
          Goes on the {plainName(p.teamName)} calendar
        </p>
      )}
      <input
        className="input"
        aria-label="Title"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void book();
        }}
      />
      <p>With: {plainName(labels.join(", "))}</p>
      {p.partial && <p className="team-note">Not everyone picked shares that team - people outside it won't see this booking.</p>}
      {error && (
        <p className="team-banner" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
