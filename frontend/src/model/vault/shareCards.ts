// Revoke cards: what the sharing pass leaves for the owner when a teammate loses password
// access - the sites and user names that teammate could read, never a password.
import { invoke } from "../../bridge/index";
import { hasCommand } from "../../bridge/available";

export interface ShareCardItem {
  site: string;
  username: string;
}

export interface ShareCard {
  id: string;
  workspaceId: string;
  memberLabel: string;
  items: ShareCardItem[];
  createdAt: number;
}

export const CARD_CSV_FILE = "zorvane-passwords-to-change.csv";

export function shareCardsAvailable(): boolean {
  return hasCommand("pwshare_cards");
}

export function loadShareCards(): Promise<ShareCard[]> {
  return invoke<ShareCard[]>("pwshare_cards");
}

export function dismissShareCard(id: string): Promise<void> {
  return invoke<null>("pwshare_dismiss_card", { id }).then(() => undefined);
}

// The card's CSV handed to the save dialog; true when the file was written.
export async function saveShareCardCsv(id: string): Promise<boolean> {
  const csv = await invoke<string>("pwshare_card_csv", { id });
  return invoke<boolean>("contacts_export_csv", { suggested: CARD_CSV_FILE, csv });
}

// Day and short month name in the user's locale.
export function cardDate(ms: number, locale?: string): string {
  return new Date(ms).toLocaleDateString(locale, { day: "numeric", month: "short" });
}
