// The main screen's balance row: the wallet card and the live-discount group.
import type { ModelDiscountsResult, WalletBalanceResult } from "../records";
import { PlusIcon, RefreshIcon } from "../ui/icons";
import { discountProviders, discountText, formatMoney, type DiscountProviderId } from "./money";

export interface BalanceRowProps {
  wallet: WalletBalanceResult | null;
  discounts: ModelDiscountsResult | null;
  refreshing: boolean;
  hoveredProvider: DiscountProviderId | null;
  onRefresh: () => void;
  onTopUp: () => void;
  onHoverProvider: (provider: DiscountProviderId | null) => void;
  onDiscountChart: () => void;
}

const chartTitle = "点击查看折扣走势";

export function BalanceRow(props: BalanceRowProps) {
  const shown = discountProviders.find((p) => p.id === props.hoveredProvider) ?? discountProviders[0];
  return (
    <section className="balanceRow">
      <div className="walletCard">
        <div className="walletAmount">
          <span className="walletLabel">钱包余额</span>
          <strong className="balanceBig">{formatMoney(props.wallet)}</strong>
        </div>
        <button
          type="button"
          className={props.refreshing ? "walletRefresh spinning" : "walletRefresh"}
          aria-label="刷新余额"
          title="充值到账有延迟？点击刷新余额"
          disabled={props.refreshing}
          onClick={props.onRefresh}
        >
          <RefreshIcon size={15} />
        </button>
        <span className="walletDivider" aria-hidden="true" />
        <button type="button" className="walletTopUp" onClick={props.onTopUp}>
          <PlusIcon size={14} />
          充值
        </button>
      </div>
      <div className="discountGroup">
        <button type="button" className="discount" title={chartTitle} onClick={props.onDiscountChart}>
          实时折扣：{shown.name} <span className="discountValue">{discountText(props.discounts, shown.id)}</span>
        </button>
        <div className="avatarStrip llmStrip">
          {discountProviders.map((provider) => (
            <button
              type="button"
              key={provider.id}
              className="llmAvatar"
              title={chartTitle}
              aria-label={provider.name}
              onPointerEnter={() => props.onHoverProvider(provider.id)}
              onPointerLeave={() => props.onHoverProvider(null)}
              onClick={props.onDiscountChart}
            >
              <img src={provider.logo} alt="" width={26} height={26} />
            </button>
          ))}
        </div>
      </div>
    </section>
  );
}
