// Signatures made here are checked by the desktop host's own verifier
// (linked from the host library of the build tree) and key-file keys are
// compared with libsodium's scrypt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { blake2b } from './blake2b.mjs';
import {
  generateKeyPair,
  loadSecretKey,
  loadPublicKey,
  main,
  scryptParams,
  signData,
  writeRelease,
} from './sign-release.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = process.env.VEYRA_BUILD_DIR ?? path.join(root, 'build');
const hostLib = path.join(buildDir, 'lib', 'libveyra_host_core.a');

// Cheap key derivation for tests; the format stores the limits, so the defaults are not needed here.
const FAST = { opslimit: 65536n, memlimit: 16777216n };

let dir;
let verifier;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sign-release-'));
  if (!fs.existsSync(hostLib)) return;
  const includes = ['base', 'main', 'platform', 'stream']
    .map((d) => path.join(root, 'src', d, 'include'))
    .concat(path.join(buildDir, 'src', 'generated'))
    .filter((d) => fs.existsSync(d))
    .map((d) => '-I' + d);
  verifier = path.join(dir, 'host_verify');
  execFileSync('g++', [
    '-std=c++20', path.join(here, 'testing', 'host_verify.cpp'), ...includes, '-L' + path.dirname(hostLib),
    '-lveyra_host_core', '-lveyra_stream', '-lveyra_base', '-lsodium', '-lcurl', '-lzstd', '-lpthread', '-o', verifier,
  ]);
});

after(() => fs.rmSync(dir, { recursive: true, force: true }));

const needsHost = () => (verifier ? false : `the host library is not built (${hostLib})`);

function write(name, data) {
  const p = path.join(dir, name);
  fs.writeFileSync(p, data);
  return p;
}

/** The host verifier's verdict on (public key text, signature text, package bytes). */
function hostVerdict(publicKey, signature, data) {
  const id = crypto.randomBytes(4).toString('hex');
  const r = spawnSync(verifier, ['verify', write(`${id}.pub`, publicKey), write(`${id}.sig`, signature), write(`${id}.bin`, data)], {
    encoding: 'utf8',
  });
  return r.stdout.trim();
}

test('BLAKE2b matches node for 64-byte digests and the published 32-byte vector', () => {
  for (const n of [0, 1, 127, 128, 129, 256, 1000]) {
    const data = crypto.randomBytes(n);
    assert.deepEqual(Buffer.from(blake2b(data)), crypto.createHash('blake2b512').update(data).digest(), `length ${n}`);
  }
  assert.equal(Buffer.from(blake2b('abc', 32)).toString('hex'), 'bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319');
});

test('key derivation agrees with libsodium for both parameter branches', { skip: needsHost() }, () => {
  const salt = crypto.randomBytes(32);
  for (const [ops, mem] of [[65536n, 16777216n], [1048576n, 16777216n], [1000n, 8388608n]]) {
    const expected = execFileSync(verifier, ['scrypt', String(ops), String(mem), salt.toString('hex'), 'pässword'], {
      encoding: 'utf8',
    }).trim();
    const { N, r, p } = scryptParams(ops, mem);
    const ours = crypto.scryptSync(Buffer.from('pässword'), salt, 104, { N, r, p, maxmem: 256 * 1024 * 1024 });
    assert.equal(ours.toString('hex'), expected, `ops ${ops} mem ${mem}`);
  }
});

test('secret keys load back; an encrypted one needs the right password', () => {
  const plain = generateKeyPair({ password: null });
  const sealed = generateKeyPair({ password: 'correct horse', ...FAST });
  assert.match(sealed.secretKey, /^untrusted comment: minisign encrypted secret key\n/);
  for (const pair of [plain, sealed]) {
    const pub = loadPublicKey(pair.publicKey);
    const sec = loadSecretKey(pair.secretKey, 'correct horse');
    assert.deepEqual(sec.publicKey, Buffer.from(pub.publicKey));
    assert.deepEqual(sec.keyId, Buffer.from(pub.keyId));
  }
  assert.throws(() => loadSecretKey(sealed.secretKey, 'wrong'), /wrong password/);
  assert.throws(() => loadSecretKey(sealed.secretKey, undefined), /VEYRA_SIGN_PASSWORD/);
  const damaged = sealed.secretKey.split('\n');
  const bytes = Buffer.from(damaged[1], 'base64');
  bytes[100] ^= 1;
  damaged[1] = bytes.toString('base64');
  assert.throws(() => loadSecretKey(damaged.join('\n'), 'correct horse'), /wrong password|damaged/);
});

test('the host verifier accepts our signatures and refuses altered ones', { skip: needsHost() }, () => {
  const pair = generateKeyPair({ password: 'pw', ...FAST });
  const other = generateKeyPair({ password: null });
  const secret = loadSecretKey(pair.secretKey, 'pw');
  const pkg = crypto.randomBytes(200_000);
  const sig = signData(secret, pkg, 'timestamp:1797322477\tfile:veyra\thashed');
  const asServed = Buffer.from(sig).toString('base64');
  const tampered = Buffer.from(pkg);
  tampered[12345] ^= 0x40;
  const lines = sig.split('\n');
  const forgedComment = [lines[0], lines[1], 'trusted comment: timestamp:1797322477\tfile:veyra-2.16.99\thashed', lines[3], ''].join('\n');
  const cases = [
    ['signature file', pair.publicKey, sig, pkg, 'ok'],
    ['Base64 form as served', pair.publicKey, asServed, pkg, 'ok'],
    ['tampered package', pair.publicKey, sig, tampered, 'the update signature does not match the package'],
    ['another key', other.publicKey, sig, pkg, /signed with another key/],
    ['altered trusted comment', pair.publicKey, forgedComment, pkg, "the update signature's trusted comment does not match"],
  ];
  for (const [name, pub, signature, data, expected] of cases) {
    const verdict = hostVerdict(pub, signature, data);
    if (expected instanceof RegExp) assert.match(verdict, expected, name);
    else assert.equal(verdict, expected, name);
  }
});

test('release writes packages, signatures and the entry the endpoint and manifest serve', { skip: needsHost() }, () => {
  const pair = generateKeyPair({ password: null });
  const secret = loadSecretKey(pair.secretKey);
  const build = fs.mkdtempSync(path.join(dir, 'build-'));
  const installed = path.join(build, 'veyra');
  const portable = path.join(build, 'Veyra_2.16.12_portable.exe');
  const apk = path.join(build, 'Veyra.apk');
  fs.writeFileSync(installed, crypto.randomBytes(5000));
  fs.writeFileSync(portable, crypto.randomBytes(3000));
  fs.writeFileSync(apk, crypto.randomBytes(1000));
  const releases = path.join(dir, 'releases');
  const entry = writeRelease({
    secret,
    releasesDir: releases,
    version: 'v2.16.12',
    baseUrl: 'http://127.0.0.1:8787/releases/',
    notes: '修复若干问题',
    date: new Date('2026-12-15T08:00:00.123Z'),
    packages: [
      { target: 'linux-x86_64', file: installed },
      { target: 'windows-x86_64', file: installed },
    ],
    portable,
    android: apk,
  });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(releases, 'release.json'), 'utf8')), entry);
  assert.equal(entry.version, '2.16.12');
  assert.equal(entry.notes, '修复若干问题');
  assert.equal(entry.pub_date, '2026-12-15T08:00:00Z');
  assert.equal(entry.platforms['linux-x86_64'].url, 'http://127.0.0.1:8787/releases/veyra');
  assert.equal(entry.windows.installerUrl, 'http://127.0.0.1:8787/releases/veyra');
  assert.equal(entry.windows.portableUrl, 'http://127.0.0.1:8787/releases/Veyra_2.16.12_portable.exe');
  assert.equal(entry.android.url, 'http://127.0.0.1:8787/releases/Veyra.apk');
  const served = Buffer.from(entry.platforms['linux-x86_64'].signature, 'base64').toString('utf8');
  assert.match(served.split('\n')[2], /^trusted comment: timestamp:1797321600\tfile:veyra\thashed$/);
  assert.equal(hostVerdict(pair.publicKey, entry.platforms['linux-x86_64'].signature, fs.readFileSync(path.join(releases, 'veyra'))), 'ok');
  for (const name of ['Veyra_2.16.12_portable.exe', 'Veyra.apk']) {
    const sigText = fs.readFileSync(path.join(releases, name + '.minisig'), 'utf8');
    assert.equal(hostVerdict(pair.publicKey, sigText, fs.readFileSync(path.join(releases, name))), 'ok', name);
  }
});


test('release refuses bad input before writing anything', () => {
  const secret = loadSecretKey(generateKeyPair({ password: null }).secretKey);
  const file = write('pkg', 'x');
  const base = { secret, releasesDir: path.join(dir, 'refused'), version: '2.16.12', baseUrl: 'https://dl.test/', packages: [{ target: 'linux-x86_64', file }] };
  const cases = [
    [{ version: '2.16' }, /not a version/],
    [{ version: '2.16.12\n' + '"x"' }, /not a version/],
    [{ baseUrl: 'releases/' }, /absolute base URL/],
    [{ baseUrl: 'file:///etc/' }, /http or https/],
    [{ packages: [] }, /no package/],
    [{ packages: [{ target: '../../etc', file }] }, /not a target name/],
  ];
  for (const [change, error] of cases) {
    assert.throws(() => writeRelease({ ...base, ...change }), error, JSON.stringify(change));
  }
  assert.equal(fs.existsSync(path.join(dir, 'refused', 'release.json')), false);
  assert.throws(() => signData(secret, Buffer.from('x'), 'one\ntwo'), /one line/);
});

test('the command line makes a key pair, signs and publishes', { skip: needsHost() }, () => {
  const keys = path.join(dir, 'cli-keys');
  const out = { text: '', write(s) { this.text += s; } };
  assert.throws(() => main(['keygen', '--out', keys], out), /VEYRA_SIGN_PASSWORD/);
  process.env.VEYRA_SIGN_PASSWORD = 'cli password';
  try {
    main(['keygen', '--out', keys, '--opslimit', '65536', '--memlimit', '16777216'], out);
    assert.equal((fs.statSync(path.join(keys, 'veyra-update.key')).mode & 0o777).toString(8), '600');
    assert.throws(() => main(['keygen', '--out', keys], out), /already exists/); // never overwrites a key
    const pubForCmake = out.text.match(/VEYRA_UPDATE_PUBKEY: (\S+)/)[1];
    const pkg = write('cli-pkg', crypto.randomBytes(4096));
    main(['sign', '--key', path.join(keys, 'veyra-update.key'), pkg], out);
    assert.equal(hostVerdict(pubForCmake, fs.readFileSync(pkg + '.minisig', 'utf8'), fs.readFileSync(pkg)), 'ok');
    main(['release', '--key', path.join(keys, 'veyra-update.key'), '--releases', path.join(dir, 'cli-rel'),
      '--version', '2.16.12', '--base-url', 'http://127.0.0.1:9/r', '--package', `linux-x86_64=${pkg}`, '--notes', 'n'], out);
    const entry = JSON.parse(fs.readFileSync(path.join(dir, 'cli-rel', 'release.json'), 'utf8'));
    assert.equal(hostVerdict(pubForCmake, entry.platforms['linux-x86_64'].signature, fs.readFileSync(pkg)), 'ok');
  } finally {
    delete process.env.VEYRA_SIGN_PASSWORD;
  }
});

// The host's updater against a releases folder served on loopback the way the
// update endpoint serves it: the entry for a newer version, the packages by URL.
test('the host updater installs a published release and refuses bad ones', { skip: needsHost() }, async () => {
  const { createServer } = await import('node:http');
  const { execFile } = await import('node:child_process');
  const arch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? 'unknown';
  let releases;
  const server = createServer((req, res) => {
    const m = req.url.match(/^\/api\/v1\/corvel-update\/linux\/([^/]+)\/([^/]+)$/);
    if (m) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(fs.readFileSync(path.join(releases, 'release.json')));
      return;
    }
    const file = path.join(releases, path.basename(decodeURIComponent(req.url)));
    if (req.url.startsWith('/releases/') && fs.existsSync(file)) {
      res.writeHead(200).end(fs.readFileSync(file));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const trusted = generateKeyPair({ password: null });
  const stranger = generateKeyPair({ password: null });
  const pubFile = write('trusted.pub', trusted.publicKey);
  const run = (args) =>
    new Promise((resolve) => execFile(verifier, args, { encoding: 'utf8' }, (_e, stdout) => resolve(stdout)));
  const cases = [
    ['good package', trusted, '2.16.12', null, /^installed$/m],
    ['signed by another key', stranger, '2.16.12', null, /refused: the update was signed with another key/],
    ['tampered after signing', trusted, '2.16.12', (f) => fs.appendFileSync(f, 'x'), /refused: the update signature does not match/],
    ['older version', trusted, '2.16.10', null, /refused: no newer version/],
  ];
  try {
    for (const [name, key, version, tamper, expected] of cases) {
      releases = fs.mkdtempSync(path.join(dir, 'served-'));
      write('veyra-new', crypto.randomBytes(20_000));
      writeRelease({
        secret: loadSecretKey(key.secretKey),
        releasesDir: releases,
        version,
        baseUrl: `${origin}/releases`,
        packages: [{ target: `linux-${arch}`, file: path.join(dir, 'veyra-new') }],
      });
      tamper?.(path.join(releases, 'veyra-new'));
      const installed = write('installed-veyra', 'the running 2.16.11 build');
      const out = await run(['install', origin, pubFile, '2.16.11', 'linux', installed]);
      assert.match(out, expected, `${name}: ${out}`);
      const now = fs.readFileSync(installed);
      if (name === 'good package') assert.deepEqual(now, fs.readFileSync(path.join(releases, 'veyra-new')), name);
      else assert.equal(now.toString(), 'the running 2.16.11 build', `${name}: nothing replaced`);
    }
  } finally {
    await new Promise((r) => server.close(r));
  }
});
