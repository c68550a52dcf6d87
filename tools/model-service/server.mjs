#!/usr/bin/env node
// Scripted OpenAI-compatible chat-completions service for tests.
//
//   node tools/model-service/server.mjs --port 0      → prints "listening on <port>"
//   import { startModelService } from './server.mjs'  → { port, close(), requests(), setScript() }
//
// The script is picked by the header "x-script", else by the service's own script
// (setScript, for clients that send a fixed model name), else by the request's "model". A script spec is "name" or "name;key=value;key=value" (see README.md).
// Only loopback is served.
import http from 'node:http';
import { pathToFileURL } from 'node:url';

const DEFAULT_TEXT = '你好，这是脚本化模型服务的回答。';

export function parseScript(spec) {
  const raw = String(spec ?? '').trim();
  const [name, ...rest] = raw.split(';');
  const opts = {};
  for (const part of rest) {
    const eq = part.indexOf('=');
    if (eq > 0) opts[part.slice(0, eq).trim()] = decodeURIComponent(part.slice(eq + 1).trim());
  }
  return { name: (name || '').trim().toLowerCase(), opts };
}

const num = (v, d) => (v === undefined || v === '' || Number.isNaN(Number(v)) ? d : Number(v));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function splitText(text, n) {
  const chars = Array.from(text);
  n = Math.max(1, Math.min(n, chars.length || 1));
  const size = Math.ceil(chars.length / n);
  const out = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(''));
  return out.length ? out : [''];
}

function lastUserText(body) {
  const msgs = Array.isArray(body?.messages) ? body.messages : [];
  for (let i = msgs.length - 1; i >= 0; i--) {
    if (msgs[i]?.role === 'user') {
      const c = msgs[i].content;
      if (typeof c === 'string') return c;
      if (Array.isArray(c)) return c.filter((p) => p?.type === 'text').map((p) => p.text).join('');
    }
  }
  return '';
}

function chunkEvent(id, model, delta, finish = null, extra = {}) {
  return {
    id, object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model,
    choices: [{ index: 0, delta, finish_reason: finish }], ...extra,
  };
}

// Turns a script into a plan: { status, headers, delayHeadersMs, events: [{data, delayMs} | {raw}], json, emptyBody, hang }
function plan(script, body) {
  const { name, opts } = script;
  const model = body?.model ?? 'scripted';
  const delay = num(opts.delay, 0);
  const chunks = num(opts.chunks, 5);
  const id = 'chatcmpl-' + Math.random().toString(36).slice(2, 12);
  const usage = { prompt_tokens: 10, completion_tokens: 20, total_tokens: 30 };
  const textFor = (fallback) => (opts.text !== undefined ? opts.text : fallback);

  const textPlan = (text, reasoning = '') => {
    const events = [];
    if (reasoning) for (const piece of splitText(reasoning, chunks)) events.push({ data: chunkEvent(id, model, { role: 'assistant', reasoning_content: piece }), delayMs: delay });
    for (const piece of splitText(text, chunks)) events.push({ data: chunkEvent(id, model, { role: 'assistant', content: piece }), delayMs: delay });
    events.push({ data: chunkEvent(id, model, {}, 'stop', { usage }), delayMs: 0 });
    const message = { role: 'assistant', content: text };
    if (reasoning) message.reasoning_content = reasoning;
    return { events, json: { id, object: 'chat.completion', created: Math.floor(Date.now() / 1000), model, choices: [{ index: 0, message, finish_reason: 'stop' }], usage } };
  };

  switch (name) {
    case 'text':
      return textPlan(textFor(DEFAULT_TEXT));
    case 'slow':
      return { ...textPlan(textFor(DEFAULT_TEXT)), events: textPlan(textFor(DEFAULT_TEXT)).events.map((e) => ({ ...e, delayMs: num(opts.delay, 200) })) };
    case 'reasoning':
      return textPlan(textFor('结论：答案是 42。'), opts.reasoning ?? '先想一想这个问题。');
    case 'think':
      return textPlan(`<think>${opts.reasoning ?? '先想一想这个问题。'}</think>${textFor('结论：答案是 42。')}`);
    case 'tools': {
      const args = opts.args ?? '{"query":"合同审批流程"}';
      const fn = opts.function ?? 'search_enterprise_database';
      const parts = splitText(args, Math.max(2, chunks));
      const events = [{ data: chunkEvent(id, model, { role: 'assistant', content: null, tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: fn, arguments: '' } }] }), delayMs: delay }];
      for (const p of parts) events.push({ data: chunkEvent(id, model, { tool_calls: [{ index: 0, function: { arguments: p } }] }), delayMs: delay });
      events.push({ data: chunkEvent(id, model, {}, 'tool_calls', { usage }), delayMs: 0 });
      return { events, json: { id, object: 'chat.completion', model, choices: [{ index: 0, message: { role: 'assistant', content: null, tool_calls: [{ id: 'call_1', type: 'function', function: { name: fn, arguments: args } }] }, finish_reason: 'tool_calls' }], usage } };
    }
    case 'sources': {
      const p = textPlan(textFor(DEFAULT_TEXT));
      p.events.unshift({ data: { id, object: 'chat.completion.chunk', model, choices: [], citations: ['doc-1'] }, delayMs: 0 });
      return p;
    }
    case 'error': {
      const status = num(opts.status, 500);
      const message = opts.message ?? `scripted error ${status}`;
      return { status, json: { error: { message, type: 'scripted_error', code: opts.code ?? String(status) } } };
    }
    case 'empty':
      return { emptyBody: true, status: num(opts.status, 200) };
    case 'late-headers':
      return { ...textPlan(textFor(DEFAULT_TEXT)), delayHeadersMs: num(opts.wait, 500) };
    case 'malformed': {
      const p = textPlan(textFor(DEFAULT_TEXT));
      p.events.splice(1, 0, { raw: 'data: {"choices":[{"delta":{"content":"broken' + '\n\n' });
      return p;
    }
    case 'drop': {
      const p = textPlan(textFor('开始'));
      p.events.pop();
      p.drop = true;
      return p;
    }
    case 'stream-error': {
      // Text, then an error event inside the stream (a service refusing mid-answer), then the end.
      const p = textPlan(textFor('开始'));
      p.events.pop();
      p.events.push({ data: { error: { message: opts.message ?? 'scripted stream error', type: opts.type ?? 'server_error', code: opts.code ?? 'stream_error' } }, delayMs: delay });
      return p;
    }
    case 'hang': {
      const p = textPlan(textFor('开始'));
      p.events.pop();
      p.hang = true;
      return p;
    }
    case 'echo':
    default: {
      const text = textFor('echo: ' + lastUserText(body));
      return textPlan(text);
    }
  }
}

export async function startModelService({ port = 0, host = '127.0.0.1', log = false, script = null } = {}) {
  const received = [];
  let fixedScript = script;
  const sockets = new Set();

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString('utf8');

    if (url.pathname.endsWith('/__requests')) {
      if (req.method === 'DELETE') { received.length = 0; res.writeHead(204).end(); return; }
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(received));
      return;
    }
    if (req.method === 'GET' && /\/models$/.test(url.pathname)) {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ object: 'list', data: [{ id: 'text', object: 'model' }, { id: 'echo', object: 'model' }] }));
      return;
    }
    if (req.method !== 'POST' || !/\/chat\/completions$/.test(url.pathname)) {
      res.writeHead(404, { 'content-type': 'application/json' }).end(JSON.stringify({ error: { message: 'not found', type: 'invalid_request_error' } }));
      return;
    }

    let body = null;
    try { body = raw ? JSON.parse(raw) : {}; } catch {
      res.writeHead(400, { 'content-type': 'application/json' }).end(JSON.stringify({ error: { message: 'invalid JSON body', type: 'invalid_request_error' } }));
      return;
    }
    const record = { method: req.method, path: url.pathname, headers: req.headers, body, at: Date.now(), completed: false, aborted: false };
    received.push(record);
    let aborted = false;
    res.on('close', () => { if (!res.writableFinished) { aborted = true; record.aborted = true; } });

    const script = parseScript(req.headers['x-script'] ?? fixedScript ?? body?.model ?? '');
    const p = plan(script, body);
    if (log) console.log(`[ModelService] ${url.pathname} script=${script.name || 'echo'} stream=${!!body?.stream}`);

    if (p.delayHeadersMs) await sleep(p.delayHeadersMs);
    if (aborted) return;
    if (p.emptyBody) { res.writeHead(p.status ?? 200, { 'content-length': '0' }).end(); record.completed = true; return; }
    if (!p.events || !body?.stream) {
      res.writeHead(p.status ?? 200, { 'content-type': 'application/json' }).end(JSON.stringify(p.json ?? {}));
      record.completed = true;
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-cache', connection: 'keep-alive' });
    res.flushHeaders();
    for (const ev of p.events) {
      if (ev.delayMs) await sleep(ev.delayMs);
      if (aborted) return;
      res.write(ev.raw ?? `data: ${JSON.stringify(ev.data)}\n\n`);
    }
    if (p.drop) {
      // The connection breaks in the middle of the answer.
      record.aborted = true;
      await sleep(100);  // the events written so far reach the client first
      res.socket?.destroy();
      return;
    }
    if (p.hang) {
      // Keeps the stream open with comments until the client goes away.
      while (!aborted) { await sleep(200); if (!aborted) res.write(': keep-alive\n\n'); }
      return;
    }
    res.end('data: [DONE]\n\n');
    record.completed = true;
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  server.keepAliveTimeout = 5000;
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, host, resolve); });
  return {
    port: server.address().port,
    requests: () => received,
    /** Answers the following calls with this script whatever their model; null goes back to the model. */
    setScript: (spec) => { fixedScript = spec ?? null; },
    close: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); server.close(() => resolve()); }),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  const at = (flag, d) => { const i = args.indexOf(flag); return i >= 0 ? args[i + 1] : d; };
  const svc = await startModelService({ port: Number(at('--port', process.env.MODEL_SERVICE_PORT ?? 0)), log: args.includes('--log') });
  console.log(`listening on ${svc.port}`);
  const stop = async () => { await svc.close(); process.exit(0); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
