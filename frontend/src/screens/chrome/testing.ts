// A tab record for tests: only what a case sets differs from an ordinary tab.
import type { Tab } from "../../model/browsing/tabs";

export function tab(id: string, over: Partial<Tab> = {}): Tab {
  return {
    id, url: `https://${id}.test/`, title: id, isActive: false, isPinned: false, isFocused: false, isMuted: false,
    isAudible: false, isIncognito: false, isAsleep: false, ...over,
  };
}
