#!/usr/bin/env node
// Release signing: Ed25519 key pairs and signatures in the minisign file
// formats the desktop host's updater verifies, and the release entry the
// update endpoint and "/app-version.json" serve.
//
//   sign-release.mjs keygen --out DIR [--unencrypted]
//   sign-release.mjs sign --key FILE [--trusted-comment TEXT] PACKAGE
//   sign-release.mjs release --key FILE --releases DIR --version V --base-url URL
//                    --package TARGET=FILE [--package ...] [--portable FILE] [--android FILE]
//                    [--notes TEXT | --notes-file FILE] [--date ISO-TIME]
//
// The secret key is encrypted with the password in VEYRA_SIGN_PASSWORD; a key
// without a password is written only when --unencrypted is given (test keys).

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { blake2b } from './blake2b.mjs';

export const PUBLIC_KEY_FILE = 'veyra-update.pub';
export const SECRET_KEY_FILE = 'veyra-update.key';

// Key derivation limits of newly encrypted keys (the same as the usual minisign defaults).
export const DEFAULT_OPSLIMIT = 33554432n;
export const DEFAULT_MEMLIMIT = 1073741824n;

const KDF_NONE = Buffer.from([0, 0]);
const KDF_SCRYPT = Buffer.from('Sc');
const SECRET_KEY_BYTES = 158;
const KEYNUM_SK_BYTES = 104;

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const concat = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)));

/** The key id as it is printed: the eight bytes read as a little-endian number, in hex. */
export function keyIdHex(keyId) {
  return Buffer.from(keyId).reverse().toString('hex').toUpperCase();
}

// ---------------------------------------------------------------------------
// Ed25519 keys from raw bytes

const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

function privateKeyFromSeed(seed) {
  return crypto.createPrivateKey({ key: concat(PKCS8_ED25519_PREFIX, seed), format: 'der', type: 'pkcs8' });
}

// ---------------------------------------------------------------------------
// Password-based encryption of the secret key (scrypt, parameters derived
// from the stored operation and memory limits as the key files expect).

export function scryptParams(opslimit, memlimit) {
  let ops = BigInt(opslimit);
  const mem = BigInt(memlimit);
  if (ops < 32768n) ops = 32768n;
  const r = 8n;
  let nLog2 = 1n;
  let p;
  if (ops < mem / 32n) {
    p = 1n;
    const maxN = ops / (r * 4n);
    for (nLog2 = 1n; nLog2 < 63n; nLog2++) if (1n << nLog2 > maxN / 2n) break;
  } else {
    const maxN = mem / (r * 128n);
    for (nLog2 = 1n; nLog2 < 63n; nLog2++) if (1n << nLog2 > maxN / 2n) break;
    let maxrp = ops / 4n / (1n << nLog2);
    if (maxrp > 0x3fffffffn) maxrp = 0x3fffffffn;
    p = maxrp / r;
  }
  return { N: Number(1n << nLog2), r: Number(r), p: Number(p) };
}

function keyStream(password, salt, opslimit, memlimit) {
  const { N, r, p } = scryptParams(opslimit, memlimit);
  return crypto.scryptSync(Buffer.from(password, 'utf8'), salt, KEYNUM_SK_BYTES, {
    N,
    r,
    p,
    maxmem: 128 * N * r * p + 64 * 1024 * 1024,
  });
}

const xor = (a, b) => Buffer.from(a.map((v, i) => v ^ b[i]));

// ---------------------------------------------------------------------------
// Key files

function keyFileText(comment, bytes) {
  return `untrusted comment: ${comment}\n${b64(bytes)}\n`;
}

/** The second line of a key or signature file, decoded. */
function fileBytes(text, what) {
  const lines = String(text).split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  if (lines.length < 2 || !lines[0].startsWith('untrusted comment:')) throw new Error(`not a ${what} file`);
  return Buffer.from(lines[1], 'base64');
}

/**
 * A new key pair. `password` encrypts the secret key; null writes it without
 * encryption. `opslimit`/`memlimit` set the key derivation's cost.
 */
export function generateKeyPair({ password, opslimit = DEFAULT_OPSLIMIT, memlimit = DEFAULT_MEMLIMIT } = {}) {
  const { privateKey } = crypto.generateKeyPairSync('ed25519');
  const jwk = privateKey.export({ format: 'jwk' });
  const seed = Buffer.from(jwk.d, 'base64url');
  const pk = Buffer.from(jwk.x, 'base64url');
  const keyId = crypto.randomBytes(8);
  const sk = concat(seed, pk);
  const checksum = blake2b(concat('Ed', keyId, sk), 32);
  let keynumSk = concat(keyId, sk, checksum);
  const salt = crypto.randomBytes(32);
  const limits = Buffer.alloc(16);
  limits.writeBigUInt64LE(BigInt(opslimit), 0);
  limits.writeBigUInt64LE(BigInt(memlimit), 8);
  let kdf = KDF_NONE;
  if (password != null) {
    if (password === '') throw new Error('the password is empty');
    kdf = KDF_SCRYPT;
    keynumSk = xor(keynumSk, keyStream(password, salt, opslimit, memlimit));
  }
  const secretBytes = concat('Ed', kdf, 'B2', salt, limits, keynumSk);
  const publicBytes = concat('Ed', keyId, pk);
  const id = keyIdHex(keyId);
  return {
    keyId: id,
    publicKey: keyFileText(`minisign public key ${id}`, publicBytes),
    secretKey: keyFileText(password != null ? 'minisign encrypted secret key' : 'minisign secret key (unencrypted)', secretBytes),
  };
}

/** Reads a secret key file; `password` is needed when the key is encrypted. */
export function loadSecretKey(text, password) {
  const bytes = fileBytes(text, 'secret key');
  if (bytes.length !== SECRET_KEY_BYTES || bytes.subarray(0, 2).toString() !== 'Ed' || bytes.subarray(4, 6).toString() !== 'B2')
    throw new Error('unsupported secret key format');
  const kdf = bytes.subarray(2, 4);
  const salt = bytes.subarray(6, 38);
  const opslimit = bytes.readBigUInt64LE(38);
  const memlimit = bytes.readBigUInt64LE(46);
  let keynumSk = bytes.subarray(54);
  if (kdf.equals(KDF_SCRYPT)) {
    if (password == null || password === '') throw new Error('this secret key is encrypted: set VEYRA_SIGN_PASSWORD');
    keynumSk = xor(keynumSk, keyStream(password, salt, opslimit, memlimit));
  } else if (!kdf.equals(KDF_NONE)) {
    throw new Error('unsupported key derivation in the secret key');
  }
  const keyId = keynumSk.subarray(0, 8);
  const sk = keynumSk.subarray(8, 72);
  const checksum = keynumSk.subarray(72, 104);
  if (!Buffer.from(blake2b(concat('Ed', keyId, sk), 32)).equals(checksum))
    throw new Error(kdf.equals(KDF_SCRYPT) ? 'wrong password for the secret key' : 'the secret key is damaged');
  return { keyId: Buffer.from(keyId), privateKey: privateKeyFromSeed(sk.subarray(0, 32)), publicKey: Buffer.from(sk.subarray(32)) };
}

/** The 32-byte public key and key id of a public key file. */
export function loadPublicKey(text) {
  const bytes = fileBytes(text, 'public key');
  if (bytes.length !== 42 || bytes.subarray(0, 2).toString() !== 'Ed') throw new Error('unsupported public key format');
  return { keyId: bytes.subarray(2, 10), publicKey: bytes.subarray(10) };
}

// ---------------------------------------------------------------------------
// Signatures

export function defaultTrustedComment(fileName, now = new Date()) {
  return `timestamp:${Math.floor(now.getTime() / 1000)}\tfile:${fileName}\thashed`;
}

/**
 * The signature file text of `data`: the prehashed (BLAKE2b-512) Ed25519
 * signature, and the global signature over it and the trusted comment.
 */
export function signData(secret, data, trustedComment) {
  if (/[\r\n]/.test(trustedComment)) throw new Error('the trusted comment must be one line');
  const hash = crypto.createHash('blake2b512').update(data).digest();
  const sig = crypto.sign(null, hash, secret.privateKey);
  const global = crypto.sign(null, concat(sig, Buffer.from(trustedComment, 'utf8')), secret.privateKey);
  return (
    'untrusted comment: signature from minisign secret key\n' +
    b64(concat('ED', secret.keyId, sig)) +
    '\n' +
    `trusted comment: ${trustedComment}\n` +
    b64(global) +
    '\n'
  );
}

/** The signature file in the one-line form an update server sends. */
export const signatureForServer = (signatureText) => b64(Buffer.from(signatureText, 'utf8'));

// ---------------------------------------------------------------------------
// Release entry

const VERSION_RE = /^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/;
const TARGET_RE = /^[a-z0-9_]+-[a-z0-9_]+$/;
export const RELEASE_ENTRY_FILE = 'release.json';

/**
 * Copies the packages into the releases folder, signs each one (a ".minisig"
 * file beside it) and writes the release entry `release.json` there.
 * `packages`: [{target: "windows-x86_64", file}], `portable` and `android`: files.
 */
export function writeRelease({ secret, releasesDir, version, baseUrl, notes = '', date = new Date(), packages = [], portable, android }) {
  const v = String(version ?? '').trim().replace(/^v/i, '');
  if (!VERSION_RE.test(v)) throw new Error(`not a version: ${version}`);
  let base;
  try {
    base = new URL(baseUrl);
  } catch {
    throw new Error(`not an absolute base URL: ${baseUrl}`);
  }
  if (base.protocol !== 'https:' && base.protocol !== 'http:') throw new Error('the base URL must be http or https');
  const urlBase = base.href.replace(/\/+$/, '');
  if (packages.length === 0) throw new Error('no package to publish');
  fs.mkdirSync(releasesDir, { recursive: true });

  const publish = (file) => {
    const name = path.basename(file);
    const data = fs.readFileSync(file);
    const target = path.join(releasesDir, name);
    if (path.resolve(file) !== path.resolve(target)) fs.writeFileSync(target, data);
    const signature = signData(secret, data, defaultTrustedComment(name, date));
    fs.writeFileSync(target + '.minisig', signature);
    return { url: `${urlBase}/${encodeURIComponent(name)}`, signature: signatureForServer(signature) };
  };

  const entry = { version: v, notes: String(notes), pub_date: date.toISOString().replace(/\.\d{3}Z$/, 'Z'), platforms: {} };
  for (const { target, file } of packages) {
    if (!TARGET_RE.test(target)) throw new Error(`not a target name (like windows-x86_64): ${target}`);
    entry.platforms[target] = publish(file);
    if (target.startsWith('windows-')) entry.windows = { ...entry.windows, installerUrl: entry.platforms[target].url };
  }
  if (portable) entry.windows = { ...entry.windows, portableUrl: publish(portable).url };
  if (android) entry.android = { url: publish(android).url };
  const out = path.join(releasesDir, RELEASE_ENTRY_FILE);
  const temp = out + '.tmp-' + process.pid;
  fs.writeFileSync(temp, JSON.stringify(entry, null, 2) + '\n');
  fs.renameSync(temp, out);
  return entry;
}

// ---------------------------------------------------------------------------
// Command line

function parseArgs(argv) {
  const opts = { _: [], package: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith('--')) {
      opts._.push(a);
      continue;
    }
    const name = a.slice(2);
    if (name === 'unencrypted') {
      opts.unencrypted = true;
      continue;
    }
    const value = argv[++i];
    if (value === undefined) throw new Error(`--${name} needs a value`);
    if (name === 'package') opts.package.push(value);
    else opts[name] = value;
  }
  return opts;
}

const need = (opts, name) => {
  if (!opts[name]) throw new Error(`--${name} is required`);
  return opts[name];
};

function password() {
  const p = process.env.VEYRA_SIGN_PASSWORD;
  return p === undefined || p === '' ? undefined : p;
}

export function main(argv, out = process.stdout) {
  const [command, ...rest] = argv;
  const opts = parseArgs(rest);
  if (command === 'keygen') {
    const dir = need(opts, 'out');
    const pw = password();
    if (pw === undefined && !opts.unencrypted)
      throw new Error('set VEYRA_SIGN_PASSWORD to encrypt the secret key (or pass --unencrypted for a test key)');
    const secretPath = path.join(dir, SECRET_KEY_FILE);
    if (fs.existsSync(secretPath)) throw new Error(`${secretPath} already exists; not overwriting a key`);
    const pair = generateKeyPair({
      password: opts.unencrypted ? null : pw,
      ...(opts.opslimit ? { opslimit: BigInt(opts.opslimit) } : {}),
      ...(opts.memlimit ? { memlimit: BigInt(opts.memlimit) } : {}),
    });
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(secretPath, pair.secretKey, { mode: 0o600, flag: 'wx' });
    fs.writeFileSync(path.join(dir, PUBLIC_KEY_FILE), pair.publicKey, { flag: 'wx' });
    out.write(`key id ${pair.keyId}\n`);
    out.write(`public key for -DVEYRA_UPDATE_PUBKEY: ${b64(Buffer.from(pair.publicKey, 'utf8'))}\n`);
    return 0;
  }
  if (command === 'sign') {
    const file = opts._[0];
    if (!file) throw new Error('name the package to sign');
    const secret = loadSecretKey(fs.readFileSync(need(opts, 'key'), 'utf8'), password());
    const text = signData(secret, fs.readFileSync(file), opts['trusted-comment'] ?? defaultTrustedComment(path.basename(file)));
    fs.writeFileSync(file + '.minisig', text);
    out.write(`${file}.minisig\n${signatureForServer(text)}\n`);
    return 0;
  }
  if (command === 'release') {
    const secret = loadSecretKey(fs.readFileSync(need(opts, 'key'), 'utf8'), password());
    const notes = opts['notes-file'] ? fs.readFileSync(opts['notes-file'], 'utf8') : opts.notes ?? '';
    const packages = opts.package.map((spec) => {
      const eq = spec.indexOf('=');
      if (eq <= 0) throw new Error(`--package wants TARGET=FILE, got ${spec}`);
      return { target: spec.slice(0, eq), file: spec.slice(eq + 1) };
    });
    const entry = writeRelease({
      secret,
      releasesDir: need(opts, 'releases'),
      version: need(opts, 'version'),
      baseUrl: need(opts, 'base-url'),
      notes,
      date: opts.date ? new Date(opts.date) : new Date(),
      packages,
      portable: opts.portable,
      android: opts.android,
    });
    out.write(JSON.stringify(entry, null, 2) + '\n');
    return 0;
  }
  throw new Error('usage: sign-release.mjs keygen|sign|release … (see the head of this file)');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`sign-release: ${e.message}\n`);
    process.exitCode = 1;
  }
}
