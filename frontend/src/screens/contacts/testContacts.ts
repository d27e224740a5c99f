// A contact as `contacts_list_all` gives it, for the tests: the name given, everything else empty.
import type { HubContact } from "./hub";

export function hubContact(name: string, over: Partial<HubContact> = {}): HubContact {
  return {
    id: name,
    workspaceId: "W1",
    name,
    firstName: name,
    lastName: "",
    role: null,
    company: null,
    email: null,
    phone: null,
    links: null,
    tags: null,
    dnd: false,
    workspaceName: "Acme",
    notes: null,
    ...over,
  };
}
