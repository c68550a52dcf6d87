// A small OpenAI-style chat-completions server on loopback for store tests.
// The request's model picks the answer:
//   "reply:TEXT"  TEXT streamed in three pieces (or one JSON reply without streaming)
//   "slow:TEXT"   the same with 60 ms before each piece
//   "hang"        one piece "开始", then nothing until the client leaves
//   "cut"         one piece "部分", then the connection is dropped (at once without streaming)
//   "fail"        status 500 with {"error":{"message":"boom"}}
//   "tool:TEXT"   a call of the tool "lookup" ({"q":"合同"}); once the request carries the
//                 tool's result, TEXT streamed
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface ReceivedChat {
  model: string;
  stream: boolean;
  messages: Array<{ role: string; content: unknown }>;
  /** The whole answer was sent. */
  ended?: boolean;
}

export interface ChatServer {
  url: string;
  requests: ReceivedChat[];
  close(): Promise<void>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function pieces(text: string): string[] {
  const chars = Array.from(text);
  const size = Math.max(1, Math.ceil(chars.length / 3));
  const out: string[] = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(""));
  return out;
}

const chunk = (delta: object, finish: string | null = null) =>
  `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

export async function startChatServer(): Promise<ChatServer> {
  const requests: ReceivedChat[] = [];
  const open = new Set<http.ServerResponse>();
  const server = http.createServer(async (req, res) => {
    const body: Buffer[] = [];
    for await (const c of req) body.push(c as Buffer);
    const json = JSON.parse(Buffer.concat(body).toString("utf8") || "{}");
    const model = String(json.model ?? "");
    const received: ReceivedChat = { model, stream: !!json.stream, messages: json.messages ?? [] };
    requests.push(received);
    open.add(res);
    res.on("finish", () => (received.ended = true));
    res.on("close", () => open.delete(res));

    const [script, ...rest] = model.split(":");
    const text = rest.join(":");
    if (script === "fail") {
      res.writeHead(500, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { message: "boom" } }));
      return;
    }
    if (script === "cut" && !json.stream) {
      res.socket?.destroy();
      return;
    }
    if (!json.stream) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }] }));
      return;
    }
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    if (script === "tool" && !json.messages?.some((m: { role?: string }) => m.role === "tool")) {
      const call = { index: 0, id: "call_1", type: "function", function: { name: "lookup", arguments: "" } };
      res.write(chunk({ role: "assistant", content: null, tool_calls: [call] }));
      res.write(chunk({ tool_calls: [{ index: 0, function: { arguments: '{"q":' } }] }));
      res.write(chunk({ tool_calls: [{ index: 0, function: { arguments: '"合同"}' } }] }));
      res.write(chunk({}, "tool_calls"));
      res.end("data: [DONE]\n\n");
      return;
    }
    if (script === "hang") {
      res.write(chunk({ role: "assistant", content: "开始" }));
      return; // held open until the client leaves
    }
    if (script === "cut") {
      res.write(chunk({ role: "assistant", content: "部分" }));
      await sleep(50);
      res.socket?.destroy();
      return;
    }
    for (const p of pieces(text)) {
      if (script === "slow") await sleep(60);
      res.write(chunk({ role: "assistant", content: p }));
    }
    res.write(chunk({}, "stop"));
    res.end("data: [DONE]\n\n");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((r) => {
        for (const res of open) res.destroy();
        server.close(() => r());
      }),
  };
}
