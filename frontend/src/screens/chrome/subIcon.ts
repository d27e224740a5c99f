// The rules of the rail's sub-workspace icon popup, apart from the screen.
import { faviconDomain, faviconPreview, isUploaded } from "../../model/workspaces/logic";

export interface SubIconForm {
  // The logo the sub-workspace has now.
  original: string | null;
  uploaded: string | null;
  site: string;
  // False until the user uploads, types or clears: saving an untouched form keeps any
  // logo, also one the popup has no field for (an address given elsewhere).
  touched: boolean;
}

export function subIconForm(logo: string | null): SubIconForm {
  return { original: logo, uploaded: isUploaded(logo) ? logo : null, site: faviconDomain(logo) ?? "", touched: false };
}

// The logo "Save" stores: the uploaded image, else the favicon of the typed site, else none
// (the backend then takes the company address's favicon, if any).
export function subIconLogo(f: SubIconForm): string | null {
  if (!f.touched) return f.original;
  return f.uploaded ?? faviconPreview(f.site);
}

// What the preview shows: the logo that would be saved, else the company favicon the
// backend would derive.
export function subIconPreview(f: SubIconForm, companyUrl: string | null): string | null {
  return subIconLogo(f) ?? (companyUrl ? faviconPreview(companyUrl) : null);
}

// The link that clears both, shown while either is set.
export function subIconClearText(f: SubIconForm, companyUrl: string | null): string | null {
  if (!f.uploaded && f.site.trim() === "") return null;
  return companyUrl && companyUrl.trim() !== "" ? "Use the company favicon" : "Use initials";
}
