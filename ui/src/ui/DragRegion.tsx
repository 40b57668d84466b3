import type { MouseEvent } from "react";
import { shellPlugins } from "../client/commandClient";

// The frameless window moves by this strip; the shell starts the move from the current press.
export function DragRegion() {
  const startDrag = (event: MouseEvent) => {
    if (event.button !== 0) return;
    shellPlugins.startDragging().catch(() => undefined);
  };
  return <div className="dragRegion" data-drag-region="" onMouseDown={startDrag} />;
}
