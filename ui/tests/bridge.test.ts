import { afterEach, describe, expect, it } from "vitest";
import { argsNotJsonMessage, invoke, nameNotTextMessage } from "../src/bridge";

// The raw messages the page posts, answered with `answer`.
function recordPosts(answer: unknown = null) {
  const posted: unknown[] = [];
  const postMessage = async (message: unknown) => {
    posted.push(message);
    return JSON.stringify(answer);
  };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { belvo: { postMessage } } };
  return posted;
}

function nested(depth: number): unknown {
  let value: unknown = 1;
  for (let i = 0; i < depth; i++) value = [value];
  return value;
}

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("invoke", () => {
  it("posts the name and the arguments' JSON text, and parses the answer text", async () => {
    const posted = recordPosts({ b: 1, a: 2 });
    const answer = await invoke<Record<string, number>>("detect_agent", { z: 1, agentId: "codex", nested: { y: [1, "x"] } });
    expect(posted).toEqual([{ cmd: "detect_agent", args: '{"z":1,"agentId":"codex","nested":{"y":[1,"x"]}}' }]);
    expect(Object.keys(answer)).toEqual(["b", "a"]);
    // Absent values stay absent, dates become their text, as JSON does.
    await invoke("x", { gone: undefined, when: new Date(0), none: null });
    expect(posted[1]).toEqual({ cmd: "x", args: '{"when":"1970-01-01T00:00:00.000Z","none":null}' });
  });

  it("sends raw bytes as they are", async () => {
    const posted = recordPosts();
    const bytes = new Uint8Array([1, 2, 3]);
    await invoke("x", bytes as unknown as Record<string, unknown>);
    expect(posted).toEqual([{ cmd: "x", args: bytes }]);
  });

  it("refuses what JSON cannot hold with the shell's message and posts nothing", async () => {
    const posted = recordPosts();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const revoked = Proxy.revocable({}, {});
    revoked.revoke();
    const cases: Array<[string, unknown]> = [
      ["a function", { f: () => 1 }],
      ["a function in a list", { list: [1, () => 1] }],
      ["a Symbol", { s: Symbol("s") }],
      ["a Symbol as the whole", Symbol("s")],
      ["a DOM node", { node: document.createElement("div") }],
      ["a map", { m: new Map([[1, 2]]) }],
      ["a cycle", cyclic],
      ["a BigInt", { n: 1n }],
      ["a throwing getter", { get bad() { throw new Error("no"); } }],
      ["a revoked proxy", { p: revoked.proxy }],
      ["nesting beyond the engine's limit", { deep: nested(200_000) }],
    ];
    for (const [what, args] of cases) {
      await expect(invoke("x", args as Record<string, unknown>), what).rejects.toBe(argsNotJsonMessage);
    }
    await expect(invoke(42 as unknown as string)).rejects.toBe(nameNotTextMessage);
    expect(posted).toEqual([]);
  });

  it("passes a plain proxy's members and the native failure text", async () => {
    const posted = recordPosts();
    await invoke("x", new Proxy({ a: 1 }, {}));
    expect(posted).toEqual([{ cmd: "x", args: '{"a":1}' }]);
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { belvo: { postMessage: () => Promise.reject("Command x not found") } },
    };
    await expect(invoke("x")).rejects.toBe("Command x not found");
  });
});
