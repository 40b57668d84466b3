// A stand-in for the shell's injected bridge: answers by command name, records every call.
export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface MockBridge {
  calls: Call[];
  on(cmd: string, handler: Handler): void;
  callsOf(cmd: string): Record<string, unknown>[];
  events(): string[];
  event(name: string): Record<string, unknown> & { properties: Record<string, unknown>; user: Record<string, unknown> };
}

// Commands without a handler fail the way the shell answers unknown names.
export function installBridge(handlers: Record<string, Handler> = {}): MockBridge {
  const table = new Map(Object.entries(handlers));
  const calls: Call[] = [];
  const postMessage = async (message: unknown) => {
    // The page's bridge sends the arguments as their JSON text.
    const { cmd, args: text } = message as { cmd: string; args: unknown };
    const args = (typeof text === "string" ? JSON.parse(text) : text) as Record<string, unknown>;
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const handler = table.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    const answer = await handler(args);
    return JSON.stringify(answer ?? null);
  };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { belvo: { postMessage } } };
  const bridge: MockBridge = {
    calls,
    on: (cmd, handler) => void table.set(cmd, handler),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    events: () => bridge.callsOf("track_telemetry_event").map((a) => (a.payload as { event: string }).event),
    event: (name) => {
      const found = bridge
        .callsOf("track_telemetry_event")
        .map((a) => a.payload as ReturnType<MockBridge["event"]>)
        .find((p) => p.event === name);
      if (!found) throw new Error(`no event ${name}; sent: ${bridge.events().join(", ")}`);
      return found;
    },
  };
  return bridge;
}

// A failure as the native side answers it: a plain message text.
export const fail = (text: string) => () => {
  throw text;
};
