// Pages of the service's web site, opened in the user's browser and signed in when the account allows.
import { commandClient } from "../client/commandClient";
import { friendlyError } from "../client/errors";
import { routerEnvironment } from "../config";
import type { LoginResult } from "../records";

export interface SitePage {
  // What the shell opens, signing the user in on the site first.
  path: string;
  // What opens unsigned when the shell cannot: a reference resolved against the site URL.
  plainReference: string;
}

export const sitePages = {
  topUp: { path: "/dashboard?buy=1", plainReference: "dashboard?buy=1" },
  dashboard: { path: "/dashboard", plainReference: "/dashboard" },
  share: { path: "/share", plainReference: "/share" },
  discountChart: { path: "/#live-discounts", plainReference: "#live-discounts" },
} as const satisfies Record<string, SitePage>;

export const browserOpenedPrefix = "已打开浏览器：";

export function plainSiteAddress(page: SitePage, siteUrl: string = routerEnvironment.siteUrl): string {
  return new URL(page.plainReference, siteUrl).href;
}

// Resolves once the page was opened one way or the other; nothing is retried.
export async function openSitePageWithFallback(
  account: LoginResult | null,
  page: SitePage,
  showToast: (text: string) => void,
): Promise<void> {
  const siteUrl = routerEnvironment.siteUrl;
  try {
    await commandClient.openSitePage({
      siteUrl,
      path: page.path,
      authToken: account?.authToken,
      userId: account?.userId,
      username: account?.username || account?.userId,
    });
  } catch (failure) {
    // The shell hands a window the page opens to the browser and answers none when it could not.
    const opened = window.open(plainSiteAddress(page, siteUrl), "_blank") !== null;
    const text = friendlyError(failure);
    showToast(opened ? `${browserOpenedPrefix}${text}` : text);
  }
}
