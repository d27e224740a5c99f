// Records exchanged with the backend, with the keys and types the backend sends.

export interface Workspace {
  id: string;
  parentId: string | null;
  name: string;
  colour: string;
  logo: string | null;
  homepageUrl: string;
  companyUrl: string | null;
  searchEngine: string;
  priority: boolean;
  archivedAt: string | null;
  lastOpened: string | null;
  timeTodaySeconds: number;
  createdAt: string | null;
}

export interface PendingWorkspace {
  id: string;
  name: string;
  colour: string | null;
  ownerName: string | null;
}

// Every key optional: an absent key and null both mean "not given".
export interface CreateWorkspaceInput {
  name?: string | null;
  colour?: string | null;
  logo?: string | null;
  homepageUrl?: string | null;
  companyUrl?: string | null;
  parentId?: string | null;
  searchEngine?: string | null;
}

export interface WorkspaceProps {
  id: string;
  name: string;
  colour: string;
  logo: string | null;
  homepageUrl: string;
  companyUrl: string | null;
  searchEngine: string | null;
}

export interface WorkspaceHit {
  id: string;
  name: string;
  colour: string;
  logo: string | null;
  parentId: string | null;
  parentName: string | null;
}

export interface StickyHit {
  id: string;
  workspaceId: string;
  workspaceName: string;
  name: string;
  url: string;
  icon: string | null;
}

export interface TabHit {
  tabId: string;
  workspaceId: string;
  workspaceName: string;
  group: string;
  title: string;
  url: string;
}

export interface HomeSearchResult {
  workspaces: WorkspaceHit[];
  stickies: StickyHit[];
  tabs: TabHit[];
}

export interface InvoiceSettings {
  bizName: string;
  bizAddress: string;
  bizEmail: string;
  bizPhone: string;
  bizLogo: string;
  bizTaxNumber: string;
  bizRegNumber: string;
  bizPaymentDetails: string;
  bizPaymentTerms: string;
  bizInvoiceFooter: string;
  taxApplyDefault: boolean;
  taxLabel: string;
  taxRateBps: number;
  invoiceNumberMode: string;
  invoicePrefix: string;
  invoiceNextNumber: number;
  defaultCurrency: string;
}

// One member of a team roster as the team commands report it.
export interface RosterMember {
  accountId: string;
  email: string;
  name: string | null;
  role: string;
  permissions?: unknown;
}

export interface TeamRoster {
  canManage: boolean;
  activeMembers: RosterMember[];
}

// One membership of the user, as far as the home screen reads it.
export interface Membership {
  workspaceId: string;
  role: string;
  memberCount?: number;
}
