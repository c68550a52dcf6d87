#include "veyra/host/bridge.hpp"

namespace veyra::host {
namespace {

// HostBridge as the page sees it. __TOKEN__ and __ORIGIN__ are filled in per run.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  var TOKEN = "__TOKEN__";
  var ORIGIN = "__ORIGIN__";
  if (window !== window.top) return;
  if ((location.protocol + "//" + location.host).toLowerCase() !== ORIGIN) return;
  if (Object.prototype.hasOwnProperty.call(window, "__VEYRA_HOST__")) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.veyra;
  if (!channel) return;
  var postMessage = channel.postMessage.bind(channel);

  function call(op, args) {
    var message = JSON.stringify({ t: TOKEN, op: op, args: args === undefined ? {} : args });
    return postMessage(message).then(function (text) {
      var r = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
      return r.ok;
    });
  }

  var listeners = new Map();
  var nextId = 0;
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen: the handler must be a function");
    var name = String(event);
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var id = ++nextId;
    var entry = function (e) { handler({ event: name, id: id, payload: e }); };
    set.add(entry);
    return Promise.resolve(function unlisten() { set.delete(entry); });
  }
  var bytesOf = typeof Uint8Array.fromBase64 === "function"
    ? function (base64) { return Uint8Array.fromBase64(base64); }
    : function (base64) {
        var bin = atob(base64);
        var out = new Uint8Array(bin.length);
        for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
        return out;
      };
  // events: [name, payload] entries; a body piece is [name, {request_id}, 1,
  // length] and its Base64 text the next length characters of data.
  function dispatch(batch, data) {
    var events = JSON.parse(batch);
    var at = 0;
    for (var i = 0; i < events.length; i++) {
      var payload = events[i][1];
      var piece = null;
      if (events[i][2] === 1) {
        piece = data.substring(at, at + events[i][3]);
        at += events[i][3];
      }
      var set = listeners.get(events[i][0]);
      if (!set) continue;
      if (piece !== null) payload.chunk = bytesOf(piece);
      var handlers = Array.from(set);
      for (var j = 0; j < handlers.length; j++) {
        try { handlers[j](payload); } catch (err) { console.error(err); }
      }
    }
  }

  function toBase64(contents) {
    var bytes;
    if (contents instanceof Uint8Array) bytes = contents;
    else if (contents instanceof ArrayBuffer) bytes = new Uint8Array(contents);
    else if (ArrayBuffer.isView(contents)) bytes = new Uint8Array(contents.buffer, contents.byteOffset, contents.byteLength);
    else bytes = Uint8Array.from(contents || []);
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function fileArgs(path, contents) {
    if (path && typeof path === "object") return { path: String(path.path), contents: path.contents };
    return { path: String(path), contents: contents };
  }
  function status(payload) {
    var s = { status: payload.status, error: payload.error };
    Object.defineProperty(s, "toString", { value: function () { return String(payload.status); } });
    return s;
  }

  var host = {
    core: {
      invoke: function (cmd, args) { return call("invoke", { cmd: String(cmd), args: args === undefined ? {} : args }); }
    },
    event: { listen: listen },
    dialog: {
      save: function (options) { return call("dialog.save", options || {}); },
      confirm: function (message, options) {
        var o = typeof options === "string" ? { title: options } : (options || {});
        return call("dialog.confirm", {
          message: String(message), title: o.title, type: o.type, okLabel: o.okLabel, cancelLabel: o.cancelLabel
        });
      }
    },
    fs: {
      writeTextFile: function (path, contents) {
        var a = fileArgs(path, contents);
        return call("fs.writeTextFile", { path: a.path, contents: String(a.contents) });
      },
      writeBinaryFile: function (path, contents) {
        var a = fileArgs(path, contents);
        return call("fs.writeBinaryFile", { path: a.path, contents: toBase64(a.contents) });
      }
    },
    shell: { open: function (url) { return call("shell.open", { url: String(url) }); } },
    notification: {
      isPermissionGranted: function () { return call("notification.isPermissionGranted"); },
      requestPermission: function () { return call("notification.requestPermission"); },
      sendNotification: function (options) {
        var o = typeof options === "string" ? { title: options } : (options || {});
        call("notification.sendNotification", { title: o.title, body: o.body, icon: o.icon, sound: o.sound })
          .catch(function (err) { console.error(err); });
      }
    },
    updater: {
      checkUpdate: function () { return call("updater.check"); },
      installUpdate: function () { return call("updater.install"); },
      onUpdaterEvent: function (handler) {
        return listen("veyra://updater-status", function (e) { handler(status(e.payload)); });
      }
    },
    process: { relaunch: function () { return call("process.relaunch"); } }
  };
  function freeze(o) {
    Object.keys(o).forEach(function (k) { if (typeof o[k] === "object") freeze(o[k]); });
    return Object.freeze(o);
  }
  Object.defineProperty(window, "__VEYRA_HOST__", { value: freeze(host), enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__VEYRA_DISPATCH__", { value: dispatch, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Replaces every occurrence of from with to, scanning left to right; from must not be empty, or
// find would match at the same position again and again without end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // rescanned; e.g. "a__TOKEN__b" with token "ff" becomes "affb" and the search resumes at index
  // 3.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace

// Each call copies the template, so every call starts from unfilled placeholders.
std::string bridge_script(std::string_view token, std::string_view origin) {
  std::string s(kScript);
  // The values go in verbatim between the script's double quotes with no escaping, so they must
  // hold no quote or backslash; the token is replaced first, so any placeholder text it contains
  // is then also searched for __ORIGIN__.
  replace_all(s, "__TOKEN__", token);
  replace_all(s, "__ORIGIN__", origin);
  return s;
}

}  // namespace veyra::host
