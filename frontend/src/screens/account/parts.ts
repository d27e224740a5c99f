// Pieces of other features the signed-in shell and its Settings dialog show.
import type { Backend } from "../../bridge/commands";
import { part } from "../../ui/parts";
import type { InvoiceSettings } from "../../bridge/types";
import type { ShellUpdate } from "../../model/updates/updates";

export const AlertsHost = part<Record<string, never>>("AlertsHost");
export const UpdateButton = part<{ state: ShellUpdate; onInstall(): void }>("UpdateButton");
export const UpdateDialog = part<{ be: Backend }>("UpdateDialog");
export const AlertSettings = part<{ settings: Record<string, unknown>; onChange(patch: Record<string, unknown>): void }>("AlertSettings");
export const ChatSettings = part<{ on: boolean; onChange(on: boolean): void }>("ChatSettings");
export const EmailLogging = part<{ be: Backend }>("EmailLogging");
export const ExtensionsSettings = part<{ be: Backend }>("ExtensionsSettings");
export const VaultSetup = part<{ be: Backend; onDone(): void }>("VaultSetup");
export const InvoiceDetails = part<{ be: Backend; mode: "invoicing"; value: InvoiceSettings; onChange(v: InvoiceSettings): void; onClose(): void }>("InvoiceDetails");
