// Texts of the balance row: the wallet amount and the live model discounts.
import type { ModelDiscountsResult, WalletBalanceResult } from "../records";
import { claudeVendorMark, geminiVendorMark, openaiMark } from "../ui/marks";

export type DiscountProviderId = keyof ModelDiscountsResult;

export interface DiscountProvider {
  id: DiscountProviderId;
  name: string;
  logo: string;
}

// The order of the strip; the ids are the members of the discounts answer.
export const discountProviders: readonly DiscountProvider[] = [
  { id: "gpt", name: "GPT", logo: openaiMark },
  { id: "claude", name: "Claude", logo: claudeVendorMark },
  { id: "gemini", name: "Gemini", logo: geminiVendorMark },
];

export const noValueText = "--";

const currencyPrefixes: Readonly<Record<string, string>> = { CNY: "¥", USD: "$" };

const amountFormat = new Intl.NumberFormat("zh-CN", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function formatMoney(wallet: WalletBalanceResult | null | undefined): string {
  if (!wallet) return noValueText;
  // The shell sends a balance it could not read as a number as null; showing 0.00 for it would misstate the wallet.
  const balance = wallet.balance;
  if (typeof balance !== "number" || !Number.isFinite(balance)) return noValueText;
  const prefix = currencyPrefixes[wallet.currency] ?? `${wallet.currency} `;
  return prefix + amountFormat.format(balance);
}

// The service reports a discount as the percentage paid (35 means 3.5折).
export function discountText(
  discounts: ModelDiscountsResult | null | undefined,
  providerId: DiscountProviderId | null | undefined,
): string {
  if (!discounts || !providerId) return noValueText;
  const summary = discounts[providerId];
  const pct = summary?.latestPct;
  const value = summary?.hasData === true && typeof pct === "number" && Number.isFinite(pct) ? pct / 10 : Number.NaN;
  if (!(value > 0)) return noValueText;
  return Number.isInteger(value) ? `${value}折` : `${value.toFixed(1)}折`;
}
