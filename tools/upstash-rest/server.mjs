#!/usr/bin/env node
// A Redis REST service for tests: the HTTP protocol of hosted Redis REST
// services, answered over a real redis-server.
//
//   node tools/upstash-rest/server.mjs --port 0 --redis 127.0.0.1:6379 --token T
//     → prints "listening on <port>"
//
// Protocol (every request needs "Authorization: Bearer <token>", or ?_token=):
//   GET/POST /CMD/arg1/arg2…          path segments, URL-decoded; a POST body is
//                                     appended as the last argument
//   POST /        ["CMD", "arg", …]   one command as a JSON array
//   POST /pipeline [[…], […]]         several commands, answered in order
// Answers: {"result": value} (200), {"error": text} (400 for a command error,
// 401 without a valid token). Only loopback is served.
import http from 'node:http';
import net from 'node:net';
import { pathToFileURL } from 'node:url';

// ---------------------------------------------------------------------------
// RESP (the Redis wire protocol): one connection, replies in request order.

function encodeCommand(args) {
  const parts = [`*${args.length}\r\n`];
  for (const a of args) {
    const b = Buffer.isBuffer(a) ? a : Buffer.from(String(a), 'utf8');
    parts.push(`$${b.length}\r\n`, b, '\r\n');
  }
  return Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : Buffer.from(p, 'utf8'))));
}

class RedisError extends Error {}

// Parses one reply starting at `pos`; returns [value, next] or undefined when incomplete.
function parseReply(buf, pos) {
  if (pos >= buf.length) return undefined;
  const eol = buf.indexOf('\r\n', pos);
  if (eol < 0) return undefined;
  const type = String.fromCharCode(buf[pos]);
  const line = buf.toString('utf8', pos + 1, eol);
  const next = eol + 2;
  switch (type) {
    case '+':
      return [line, next];
    case '-':
      return [new RedisError(line), next];
    case ':':
      return [Number(line), next];
    case '$': {
      const len = Number(line);
      if (len < 0) return [null, next];
      if (buf.length < next + len + 2) return undefined;
      return [buf.toString('utf8', next, next + len), next + len + 2];
    }
    case '*': {
      const n = Number(line);
      if (n < 0) return [null, next];
      const out = [];
      let at = next;
      for (let i = 0; i < n; i++) {
        const r = parseReply(buf, at);
        if (!r) return undefined;
        out.push(r[0] instanceof RedisError ? r[0].message : r[0]);
        at = r[1];
      }
      return [out, at];
    }
    default:
      throw new Error(`unexpected reply type ${JSON.stringify(type)}`);
  }
}

export function connectRedis(host, port) {
  const socket = net.connect({ host, port });
  const waiting = [];
  let buf = Buffer.alloc(0);
  socket.on('data', (d) => {
    buf = buf.length ? Buffer.concat([buf, d]) : d;
    let pos = 0;
    for (;;) {
      const r = parseReply(buf, pos);
      if (!r) break;
      pos = r[1];
      const w = waiting.shift();
      if (w) (r[0] instanceof RedisError ? w.reject : w.resolve)(r[0]);
    }
    buf = buf.subarray(pos);
  });
  const failAll = (e) => {
    while (waiting.length) waiting.shift().reject(e);
  };
  socket.on('error', failAll);
  socket.on('close', () => failAll(new Error('redis connection closed')));
  const ready = new Promise((ok, fail) => {
    socket.once('connect', ok);
    socket.once('error', fail);
  });
  return {
    ready,
    command(args) {
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        socket.write(encodeCommand(args));
      });
    },
    close() {
      socket.end();
    },
  };
}

// ---------------------------------------------------------------------------
// HTTP

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function authorised(req, url, token) {
  const header = req.headers.authorization ?? '';
  const given = header.startsWith('Bearer ') ? header.slice(7) : url.searchParams.get('_token');
  return given === token;
}

const isCommand = (v) => Array.isArray(v) && v.length > 0 && v.every((a) => ['string', 'number'].includes(typeof a));

export async function startUpstashRest({ port = 0, redisHost = '127.0.0.1', redisPort = 6379, token }) {
  if (!token) throw new Error('a token is required');
  const redis = connectRedis(redisHost, redisPort);
  await redis.ready;
  const run = async (args) => {
    try {
      return [200, { result: await redis.command(args) }];
    } catch (e) {
      return [400, { error: e instanceof RedisError ? e.message : String(e?.message ?? e) }];
    }
  };
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? '/', 'http://localhost');
      if (!authorised(req, url, token)) return send(res, 401, { error: 'Unauthorized' });
      const body = await readBody(req);
      const segments = url.pathname.split('/').filter((s) => s !== '').map((s) => decodeURIComponent(s));
      if (segments.length === 0 || (segments.length === 1 && segments[0] === 'pipeline')) {
        if (req.method !== 'POST') return send(res, 405, { error: 'Method not allowed' });
        let parsed;
        try {
          parsed = JSON.parse(body.toString('utf8'));
        } catch {
          return send(res, 400, { error: 'ERR failed to parse command' });
        }
        if (segments.length === 0) {
          if (!isCommand(parsed)) return send(res, 400, { error: 'ERR failed to parse command' });
          const [status, answer] = await run(parsed.map(String));
          return send(res, status, answer);
        }
        if (!Array.isArray(parsed) || !parsed.every(isCommand)) {
          return send(res, 400, { error: 'ERR failed to parse pipeline request' });
        }
        const answers = [];
        for (const cmd of parsed) answers.push((await run(cmd.map(String)))[1]);
        return send(res, 200, answers);
      }
      if (req.method !== 'GET' && req.method !== 'POST' && req.method !== 'PUT') {
        return send(res, 405, { error: 'Method not allowed' });
      }
      const args = body.length > 0 && req.method !== 'GET' ? [...segments, body] : segments;
      const [status, answer] = await run(args);
      return send(res, status, answer);
    } catch (e) {
      send(res, 500, { error: String(e?.message ?? e) });
    }
  });
  await new Promise((ok) => server.listen(port, '127.0.0.1', ok));
  return {
    port: server.address().port,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections?.();
        server.close(() => {
          redis.close();
          ok();
        });
      }),
  };
}

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [redisHost, redisPort] = String(arg('redis', '127.0.0.1:6379')).split(':');
  const token = arg('token', process.env.UPSTASH_REST_TOKEN);
  const service = await startUpstashRest({ port: Number(arg('port', 0)), redisHost, redisPort: Number(redisPort), token });
  console.log(`listening on ${service.port}`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
