// File cache behind "/api/cache": images attached to messages are kept here and
// read back by address, so that conversations store short addresses instead of
// whole pictures.
const CACHE_NAME = "veyra-file-cache";
const CACHE_PREFIX = "/api/cache";
const ALPHABET = "useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict";

self.addEventListener("install", (event) => {
  self.skipWaiting();
  event.waitUntil(caches.open(CACHE_NAME));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

function randomId(size = 21) {
  const bytes = crypto.getRandomValues(new Uint8Array(size));
  let id = "";
  for (let i = 0; i < size; i++) id += ALPHABET[bytes[i] & 63];
  return id;
}

function json(body, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

function extensionOf(file) {
  const name = typeof file.name === "string" ? file.name : "";
  let ext = name.includes(".") ? name.split(".").pop() : "";
  if (!ext || name.endsWith("blob")) ext = (file.type || "").split("/").pop() || "bin";
  // The extension becomes part of an address: keep it to plain characters.
  ext = ext.toLowerCase().replace(/[^a-z0-9+-]/g, "").slice(0, 16);
  return ext || "bin";
}

async function upload(request, url) {
  let formData;
  try {
    formData = await request.formData();
  } catch {
    return json({ code: 1, msg: "invalid form data" }, 400);
  }
  const file = formData.getAll("file")[0];
  if (!file || typeof file === "string") return json({ code: 1, msg: "missing file" }, 400);
  const fileUrl = `${url.origin}${CACHE_PREFIX}/${randomId()}.${extensionOf(file)}`;
  const cache = await caches.open(CACHE_NAME);
  await cache.put(
    new Request(fileUrl),
    new Response(file, {
      headers: {
        "content-type": file.type,
        "content-length": String(file.size),
        "cache-control": "no-cache",
        server: "ServiceWorker",
      },
    }),
  );
  return json({ code: 0, data: fileUrl });
}

async function remove(request) {
  const cache = await caches.open(CACHE_NAME);
  await cache.delete(request.url);
  return json({ code: 0 });
}

async function read(request) {
  const cache = await caches.open(CACHE_NAME);
  const hit = await cache.match(request.url);
  return hit || new Response("", { status: 404, headers: { server: "ServiceWorker" } });
}

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith(CACHE_PREFIX)) return;
  const method = event.request.method;
  if (method === "GET") event.respondWith(read(event.request));
  else if (method === "POST") event.respondWith(upload(event.request, url));
  else if (method === "DELETE") event.respondWith(remove(event.request));
});
