import type { ReactNode } from "react";
import { CheckIcon, CloseIcon, ErrorIcon, InfoArrowIcon } from "./icons";

export type BannerKind = "error" | "info" | "success";
export type BannerSegment = string | { label: string; onClick: () => void };

export interface Banner {
  kind: BannerKind;
  title: string;
  text: string;
  sticky?: boolean;
  segments?: BannerSegment[];
}

const kindIcon: Record<BannerKind, ReactNode> = {
  error: <ErrorIcon size={16} />,
  info: <InfoArrowIcon size={16} />,
  success: <CheckIcon size={16} />,
};

export function BannerView({ banner, onClose }: { banner: Banner; onClose: () => void }) {
  const segments = banner.segments ?? [];
  return (
    <div className={`banner ${banner.kind}`} role={banner.kind === "error" ? "alert" : "status"}>
      <span className="bannerIcon">{kindIcon[banner.kind]}</span>
      <div className="bannerBody">
        <strong>{banner.title}</strong>
        <span>
          {segments.length > 0
            ? segments.map((segment, i) =>
                typeof segment === "string" ? (
                  <span key={i}>{segment}</span>
                ) : (
                  <button key={i} type="button" className="bannerLink" onClick={segment.onClick}>
                    {segment.label}
                  </button>
                ),
              )
            : banner.text}
        </span>
      </div>
      <button type="button" className="bannerClose" aria-label="关闭提示" onClick={onClose}>
        <CloseIcon size={14} />
      </button>
    </div>
  );
}
