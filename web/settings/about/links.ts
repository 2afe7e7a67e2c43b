// The maker's addresses behind the About tab's links, kept here and nowhere
// else. Each opens through the shell's URL opener, which admits https and
// mailto URLs.
import type { TextKey } from "@shared/i18n";

export const WEBSITE_URL = "https://tarnwick.app";
export const SUPPORT_EMAIL = "support@tarnwick.app";

export interface AboutLinkTarget {
  labelKey: TextKey;
  url: string;
}

/** The link rows of the About tab, top to bottom. */
export const aboutLinks: readonly AboutLinkTarget[] = [
  { labelKey: "about.privacy_policy", url: `${WEBSITE_URL}/privacy` },
  { labelKey: "about.terms", url: `${WEBSITE_URL}/terms` },
  { labelKey: "about.website", url: WEBSITE_URL },
  { labelKey: "about.contact", url: `mailto:${SUPPORT_EMAIL}` },
];
