import type { UserProfileResult } from "../records";

// The name shown for an account: what the user signed in with, before the service's user name.
export function profileDisplayName(profile: UserProfileResult): string | null {
  for (const value of [profile.phone, profile.email, profile.accountName, profile.username]) {
    const name = (value ?? "").trim().replace(/^#+/, "");
    if (name) return name;
  }
  return null;
}
