import { bridge } from "../bridge/client";
import { t } from "../i18n";
import { showError } from "./MessageBox";

// The product's web pages: the settings' About section lists them all, the Help menu some.
export const LINKS = [
  { key: "about.changelog", url: "https://quarnetix.app/changelog" },
  { key: "about.issues", url: "https://quarnetix.app/issues" },
  { key: "about.source", url: "https://quarnetix.app/source" },
  { key: "about.social", url: "https://quarnetix.app/social" },
  { key: "about.privacy", url: "https://quarnetix.app/privacy" },
] as const;

export async function openLink(url: string) {
  try {
    await bridge().opener.openUrl(url);
  } catch {
    await showError(t("error.openUrl"), url);
  }
}
