import { useCallback, useRef, useState } from "react";

// State that event handlers read as it is now, between their waits: the ref is written at once,
// the render follows.
export function useLatest<T>(initial: T): [T, { readonly current: T }, (next: T) => void] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, ref, set];
}
