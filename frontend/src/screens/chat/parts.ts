// The teams' "Find a time" and booking form, which a channel opens.
import type { Backend } from "../../bridge/commands";
import { part } from "../../ui/parts";
import type { FreeBusyFetcher, Person } from "../../model/teams/availability";

export const FindTimeDialog = part<{
  people: readonly Person[];
  myAccountId: string | null;
  fetcher: FreeBusyFetcher;
  initialSelection?: readonly string[];
  initialFrom?: string;
  initialTo?: string;
  onPick: ((slot: { startUnix: number; endUnix: number }, chosen: string[]) => void) | null;
  onClose(): void;
}>("FindTimeDialog");
export const BookSlotForm = part<{
  be: Backend;
  slot: { startUnix: number; endUnix: number };
  attendees: readonly { accountId: string; label: string }[];
  workspaceId: string;
  teamName?: string | null;
  partial?: boolean;
  onBooked(entry: { id: string; title: string }): void;
  onClose(): void;
}>("BookSlotForm");
