// The wallet state of the main screen as its balance row and invite button.
import type { ModelDiscountsResult, WalletBalanceResult } from "../records";
import { BalanceRow } from "./BalanceRow";
import { InviteButton } from "./InviteButton";
import type { Wallet } from "./useWallet";

export function WalletBalanceRow({
  view,
  wallet,
  discounts,
}: {
  view: Wallet;
  wallet: WalletBalanceResult | null;
  discounts: ModelDiscountsResult | null;
}) {
  return (
    <BalanceRow
      wallet={wallet}
      discounts={discounts}
      refreshing={view.refreshing}
      hoveredProvider={view.hoveredProvider}
      onRefresh={() => void view.refreshWallet()}
      onTopUp={() => void view.openTopUp("desktop_wallet_card")}
      onHoverProvider={view.setHoveredProvider}
      onDiscountChart={() => void view.openDiscountChart()}
    />
  );
}

export function WalletInviteButton({ view }: { view: Wallet }) {
  return <InviteButton engaged={view.inviteEngaged} onClick={view.onInviteButton} />;
}
