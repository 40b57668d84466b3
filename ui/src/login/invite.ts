// Invite codes: typed, or picked up from a link or a labelled text on the clipboard.
import { shellPlugins } from "../client/commandClient";

const inviteCodePattern = /^[A-Za-z0-9_-]{4,32}$/;
const labelledCodePattern =
  /(?:邀请码|invite[_\s-]?code|invitation[_\s-]?code|referral[_\s-]?code)[:：=#\s]+([A-Za-z0-9_-]{4,32})/i;
const inviteKeys = [
  "inviteCode",
  "invite_code",
  "invitationCode",
  "invitation_code",
  "referralCode",
  "referral_code",
  "ref",
  "code",
] as const;

export function sanitizeInviteCode(text: string): string {
  return text.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 32);
}

export function isValidInviteCode(text: string): boolean {
  return inviteCodePattern.test(text);
}

export function inviteFromUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  for (const key of inviteKeys) {
    let raw = url.searchParams.get(key);
    if (raw === null) {
      const match = new RegExp(`[?#&]${key}=([^&]+)`, "i").exec(url.hash);
      raw = match ? match[1] : null;
    }
    if (raw === null) continue;
    let decoded: string;
    try {
      decoded = decodeURIComponent(raw);
    } catch {
      return null;
    }
    const code = sanitizeInviteCode(decoded);
    if (isValidInviteCode(code)) return code;
  }
  return null;
}

export function parseInviteText(input: string): string | null {
  const text = input.trim();
  if (!text || text.length > 500) return null;
  const fromUrl = inviteFromUrl(text);
  if (fromUrl) return fromUrl;
  if (isValidInviteCode(text)) return text;
  const match = labelledCodePattern.exec(text);
  return match ? sanitizeInviteCode(match[1]) : null;
}

export async function readInviteFromClipboard(): Promise<string | null> {
  try {
    const text = await shellPlugins.readClipboardText();
    return typeof text === "string" ? parseInviteText(text) : null;
  } catch {
    return null;
  }
}
