// Pieces of the features that the shell's rail and title bar show.
import type { Backend } from "../bridge/commands";
import { part } from "../ui/parts";

export const DueNowNotice = part<Record<string, never>>("DueNowNotice");
export const HomeInvites = part<{ be: Backend }>("HomeInvites");
export const PomodoroPill = part<{ onOverlay?: (open: boolean) => void }>("PomodoroPill");
export const PomodoroDoneToast = part<Record<string, never>>("PomodoroDoneToast");
