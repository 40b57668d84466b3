import { describe, expect, it } from "vitest";
import { inviteFromUrl, parseInviteText, sanitizeInviteCode } from "../src/login/invite";
import { profileDisplayName } from "../src/login/account";

describe("invite codes", () => {
  it.each([
    ["x".repeat(600), null],
    ["https://kavuro.com/register?ref=AB12", "AB12"],
    ["https://kavuro.com/#/signup?inviteCode=xyz_9", "xyz_9"],
    ["邀请码：Q7-abc", "Q7-abc"],
    ["ab", null],
    ["  K9zz  ", "K9zz"],
    [`Invite code: ${"A".repeat(40)}`, "A".repeat(32)],
    ["https://kavuro.com/?code=%2541", null], // decodes to "%41", then again to "A": too short
    ["https://kavuro.com/?invite_code=AB%2512", null], // the second decoding fails: no code at all
    ["https://kavuro.com/?utm=1&referral_code=R-1234&ref=ZZZZ", "R-1234"],
    ["https://kavuro.com/?ref=a!b", null],
    ["see referral-code = HELLO_1", "HELLO_1"],
    ["no code here", null],
  ])("parseInviteText(%j) = %j", (text, code) => {
    expect(parseInviteText(text)).toBe(code);
  });

  it("takes the key order over the order in the address", () => {
    expect(inviteFromUrl("https://kavuro.com/?ref=REF1&inviteCode=INV1")).toBe("INV1");
  });

  it("keeps only the allowed characters, at most 32", () => {
    expect(sanitizeInviteCode("ab c!d")).toBe("abcd");
    expect(sanitizeInviteCode("中文-ok_" + "9".repeat(40))).toHaveLength(32);
  });

  it.each([
    [{ userId: "u", phone: "#13800138000", username: "kv_1" }, "13800138000"],
    [{ userId: "u", phone: "  ", email: " a@b.co ", username: "kv_1" }, "a@b.co"],
    [{ userId: "u", accountName: "##team" }, "team"],
    [{ userId: "u", username: "#" }, null],
  ])("profileDisplayName(%j) = %j", (profile, name) => {
    expect(profileDisplayName(profile)).toBe(name);
  });
});
