import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startModelService, parseScript } from './server.mjs';

let svc;
before(async () => { svc = await startModelService({ port: 0 }); });
after(async () => { await svc.close(); });

const post = (body, headers = {}) => fetch(`http://127.0.0.1:${svc.port}/v1/chat/completions`, {
  method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body),
});

async function readEvents(res) {
  const text = await res.text();
  return text.split('\n\n').filter((b) => b.startsWith('data: ')).map((b) => b.slice(6));
}
const deltas = (events) => events.filter((e) => e !== '[DONE]').map((e) => JSON.parse(e).choices?.[0]?.delta ?? {});

test('script spec parsing', () => {
  assert.deepEqual(parseScript('text;chunks=3;delay=10'), { name: 'text', opts: { chunks: '3', delay: '10' } });
  assert.deepEqual(parseScript('deepseek-chat'), { name: 'deepseek-chat', opts: {} });
});

test('streams text in the requested number of chunks and ends with [DONE]', async () => {
  const res = await post({ model: 'text;chunks=4;text=一二三四五六七八', stream: true });
  assert.equal(res.headers.get('content-type').split(';')[0], 'text/event-stream');
  const events = await readEvents(res);
  assert.equal(events.at(-1), '[DONE]');
  const content = deltas(events).map((d) => d.content ?? '').join('');
  assert.equal(content, '一二三四五六七八');
  assert.equal(deltas(events).filter((d) => d.content).length, 4);
});

test('the x-script header overrides the model; non-streaming answers a completion', async () => {
  const res = await post({ model: 'anything', stream: false }, { 'x-script': 'reasoning;text=' + encodeURIComponent('好') });
  const json = await res.json();
  assert.equal(json.choices[0].message.content, '好');
  assert.ok(json.choices[0].message.reasoning_content);
});

test('reasoning, think tags and split tool calls', async () => {
  const r = deltas(await readEvents(await post({ model: 'reasoning', stream: true })));
  assert.ok(r.some((d) => d.reasoning_content));
  const t = deltas(await readEvents(await post({ model: 'think', stream: true }))).map((d) => d.content ?? '').join('');
  assert.match(t, /^<think>.*<\/think>/);
  const calls = deltas(await readEvents(await post({ model: 'tools;chunks=3', stream: true }))).flatMap((d) => d.tool_calls ?? []);
  assert.equal(calls[0].id, 'call_1');
  assert.ok(calls.length >= 3);
  assert.deepEqual(JSON.parse(calls.map((c) => c.function.arguments).join('')), { query: '合同审批流程' });
});

test('error statuses carry a JSON body; an error event inside a stream; empty body; malformed line', async () => {
  const e = await post({ model: 'error;status=429;message=too many', stream: true });
  assert.equal(e.status, 429);
  assert.equal((await e.json()).error.message, 'too many');
  const empty = await post({ model: 'empty', stream: true });
  assert.equal(empty.status, 200);
  assert.equal(await empty.text(), '');
  const inStream = (await readEvents(await post({ model: 'stream-error;text=ab;chunks=2;message=refused', stream: true }))).filter((e) => e !== '[DONE]').map((e) => JSON.parse(e));
  assert.deepEqual(inStream.map((e) => e.choices?.[0]?.delta?.content ?? e.error?.message), ['a', 'b', 'refused']);
  const bad = await readEvents(await post({ model: 'malformed', stream: true }));
  assert.ok(bad.some((d) => { try { JSON.parse(d); return false; } catch { return d !== '[DONE]'; } }));
});

test('echo records the request, including headers and system prompt', async () => {
  await fetch(`http://127.0.0.1:${svc.port}/__requests`, { method: 'DELETE' });
  const res = await post({ model: 'echo', messages: [{ role: 'system', content: 'S' }, { role: 'user', content: '问' }] }, { authorization: 'Bearer k1' });
  assert.equal((await res.json()).choices[0].message.content, 'echo: 问');
  const reqs = await (await fetch(`http://127.0.0.1:${svc.port}/__requests`)).json();
  assert.equal(reqs.length, 1);
  assert.equal(reqs[0].headers.authorization, 'Bearer k1');
  assert.equal(reqs[0].body.messages[0].content, 'S');
});

test('late headers and a hanging stream that the client aborts', async () => {
  const t0 = Date.now();
  const res = await post({ model: 'late-headers;wait=150', stream: true });
  assert.ok(Date.now() - t0 >= 140);
  await res.text();
  await fetch(`http://127.0.0.1:${svc.port}/__requests`, { method: 'DELETE' });
  const ac = new AbortController();
  const hang = await fetch(`http://127.0.0.1:${svc.port}/v1/chat/completions`, { method: 'POST', body: JSON.stringify({ model: 'hang', stream: true }), signal: ac.signal });
  const reader = hang.body.getReader();
  await reader.read();
  ac.abort();
  for (let i = 0; i < 100; i++) {
    const reqs = await (await fetch(`http://127.0.0.1:${svc.port}/__requests`)).json();
    if (reqs[0]?.aborted) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('abort was not recorded');
});

test('a service script answers whatever the model; the header still wins; null goes back to the model', async () => {
  const content = async (res) => deltas(await readEvents(res)).map((d) => d.content ?? '').join('');
  svc.setScript('text;text=' + encodeURIComponent('固定回答'));
  try {
    assert.equal(await content(await post({ model: 'echo', stream: true, messages: [{ role: 'user', content: '问' }] })), '固定回答');
    assert.equal(await content(await post({ model: 'echo', stream: true }, { 'x-script': 'text;text=header' })), 'header');
  } finally {
    svc.setScript(null);
  }
  assert.equal(await content(await post({ model: 'echo', stream: true, messages: [{ role: 'user', content: '问' }] })), 'echo: 问');
});
