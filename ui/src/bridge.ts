// The page's call interface to the native side. WebKit's message handler is the only thing the
// shell exposes; every answer arrives as JSON text so its members keep their order.

interface NativeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { belvo?: NativeHandler } };
  }
}

function nativeHandler(): NativeHandler | undefined {
  return window.webkit?.messageHandlers?.belvo;
}

export function hasNativeBridge(): boolean {
  return nativeHandler() !== undefined;
}

// A failed call rejects with the native message text.
function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = nativeHandler();
  if (!handler) throw "window.webkit.messageHandlers.belvo is not available";
  let text: unknown;
  try {
    text = await handler.postMessage({ cmd, args });
  } catch (error) {
    throw messageOf(error);
  }
  return JSON.parse(String(text)) as T;
}
