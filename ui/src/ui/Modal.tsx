import type { MouseEvent, ReactNode } from "react";
import { CloseIcon } from "./icons";

// The one dialog form: an overlay whose click closes, a panel that swallows clicks.
export function Modal({
  title,
  className = "modal",
  onClose,
  closable = true,
  children,
}: {
  title: string;
  className?: string;
  onClose: () => void;
  closable?: boolean;
  children: ReactNode;
}) {
  const swallow = (event: MouseEvent) => event.stopPropagation();
  return (
    <div className="modalOverlay" onClick={onClose}>
      <div className={className} role="dialog" aria-modal="true" aria-label={title} onClick={swallow}>
        {closable && (
          <button type="button" className="modalClose" aria-label="关闭" onClick={onClose}>
            <CloseIcon size={16} />
          </button>
        )}
        {children}
      </div>
    </div>
  );
}
