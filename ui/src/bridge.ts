// The page's call interface to the native side. WebKit's message handler is the only thing the
// shell exposes; every answer arrives as JSON text so its members keep their order.
//
// The arguments travel as their JSON text too: WebKit silently drops a message it cannot copy (a
// function, a Symbol, a DOM node, very deep nesting), and its call would never settle. Text always
// arrives, and the shell parses it away from the window's main loop.

interface NativeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { belvo?: NativeHandler } };
  }
}

// The shell's own answers to a message it cannot read.
export const nameNotTextMessage = "Invalid bridge message: the command name must be a string";
export const argsNotJsonMessage = "Invalid bridge message: the arguments are not JSON";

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

// Plain objects and arrays only: JSON.stringify would quietly leave out functions and Symbols
// and turn other objects (DOM nodes, maps, class instances) into something else.
function refuseWhatJsonCannotHold(_key: string, value: unknown): unknown {
  if (typeof value === "function" || typeof value === "symbol") throw new TypeError(argsNotJsonMessage);
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    const prototype = Object.getPrototypeOf(value);
    if (prototype !== Object.prototype && prototype !== null) throw new TypeError(argsNotJsonMessage);
  }
  return value;
}

// The message as posted: raw bytes go as they are (WebKit copies them), everything else as text.
function messageFor(cmd: string, args: unknown): { cmd: string; args: unknown } {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return { cmd, args };
  let text: string | undefined;
  try {
    text = JSON.stringify(args, refuseWhatJsonCannotHold);
  } catch {
    // cycles, BigInts, throwing getters or proxies, nesting beyond the engine's limit
    throw argsNotJsonMessage;
  }
  if (text === undefined) throw argsNotJsonMessage;
  return { cmd, args: text };
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = nativeHandler();
  if (!handler) throw "window.webkit.messageHandlers.belvo is not available";
  if (typeof cmd !== "string") throw nameNotTextMessage;
  const message = messageFor(cmd, args);
  let text: unknown;
  try {
    text = await handler.postMessage(message);
  } catch (error) {
    throw messageOf(error);
  }
  return JSON.parse(String(text)) as T;
}
