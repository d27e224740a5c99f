// The calendar's entry editor, which a project's dated card opens.
import type { Backend } from "../../bridge/commands";
import { part } from "../../ui/parts";
import type { EntryDraft } from "../../model/calendar/logic";

export const EntryEditor = part<{
  draft: EntryDraft;
  readOnly: boolean;
  calendars?: { id: string | null; name: string }[];
  onClose(): void;
  onSave(d: EntryDraft): void;
  onDelete(d: EntryDraft): void;
  onComplete(d: EntryDraft): void;
  onStart?(d: EntryDraft): void;
  be?: Backend;
  me?: string | null;
  names?: ReadonlyMap<string, string>;
  saveError?: string | null;
}>("EntryEditor");
