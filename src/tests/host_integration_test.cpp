// The real veyra executable in a display: a development page on loopback
// drives the bridge; the embedded application loads and paints.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/test_http_server.hpp"
#include "veyra/window_state/record.hpp"

// Xlib last: it defines macros (Status, None) that clash with C++ names.
#include <X11/Xlib.h>
#undef Status

using namespace std::chrono_literals;
using veyra::testing::ChildProcess;
using veyra::testing::HttpConnection;
using veyra::testing::HttpRequest;
using veyra::testing::TestHttpServer;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// What the test page does through the bridge; it posts its findings to /report.
const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title></head>
<body><h1>bridge test</h1><iframe src="__FRAME__"></iframe>
<script>
(async () => {
  const out = { bridge: typeof window.__VEYRA_HOST__ };
  try {
    const host = window.__VEYRA_HOST__;
    out.writeText = typeof host.writeText;
    out.info = await host.core.invoke("get_runtime_info");
    try { await host.core.invoke("Stream_Fetch", {}); out.wrongCase = "resolved"; } catch (e) { out.wrongCase = e; }
    const events = [];
    let done;
    const finished = new Promise((r) => (done = r));
    const unlisten = await host.event.listen("stream-response", (e) => {
      events.push("chunk" in e.payload ? { ...e.payload, chunk: Array.from(e.payload.chunk) } : e.payload);
      if (!("chunk" in e.payload)) done();
    });
    out.reply = await host.core.invoke("stream_fetch", {
      method: "POST", url: location.origin + "/stream", headers: { "x-probe": "yes" },
      body: Array.from(new TextEncoder().encode("ping")),
    });
    await finished;
    out.events = events;
    unlisten();
    const refused = [];
    let refusedDone;
    const refusedFinished = new Promise((r) => (refusedDone = r));
    const un2 = await host.event.listen("stream-response", (e) => {
      refused.push(e.payload);
      if (!("chunk" in e.payload)) refusedDone();
    });
    out.refusedReply = await host.core.invoke("stream_fetch", { method: "GET", url: "__REFUSED__", headers: {}, body: [] });
    await refusedFinished;
    un2();
    out.refusedEvents = refused;
    try { await host.fs.writeTextFile("/tmp/veyra-not-chosen.txt", "x"); out.write = "resolved"; } catch (e) { out.write = e; }
    try { await host.shell.open("file:///etc/passwd"); out.open = "resolved"; } catch (e) { out.open = e; }
    const sealed = await host.core.invoke("secret_seal", { plain: "sk-test-密钥" });
    out.sealedHidesPlain = typeof sealed === "string" && !sealed.includes("sk-test");
    out.opened = await host.core.invoke("secret_open", { sealed });
    const statuses = [];
    const unUpdater = await host.updater.onUpdaterEvent((s) => statuses.push([String(s), s.status, s.error]));
    try { await host.updater.checkUpdate(); out.check = "resolved"; } catch (e) { out.check = e; }
    await new Promise((r) => setTimeout(r, 50));
    unUpdater();
    out.statuses = statuses;
  } catch (e) {
    out.error = String(e);
  }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

// A page of another origin inside the app page: it must not get the bridge
// and its messages to the host must be refused.
const char* kFrame = R"HTML(<!doctype html><html><body><script>
(async () => {
  const out = { bridge: typeof window.__VEYRA_HOST__ };
  try {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veyra;
    out.handler = typeof h;
    if (h) out.direct = JSON.parse(await h.postMessage(JSON.stringify({ t: "guess", op: "invoke", args: { cmd: "get_runtime_info" } })));
  } catch (e) { out.directError = String(e); }
  await fetch("/frame-report", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

// Collects JSON reports that pages post from server threads. put stores a body under its key and
// wakes waiters; a body that is not JSON is stored as a discarded value instead of throwing. wait
// blocks until the key is present or the limit passes, returning nullopt on timeout; a later put
// for the same key replaces the earlier one.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, Json> got;
  void put(const std::string& k, const std::string& body) {
    std::lock_guard lock(mutex);
    got[k] = Json::parse(body, nullptr, false);
    cv.notify_all();
  }
  std::optional<Json> wait(const std::string& k, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, limit, [&] { return got.count(k) > 0; })) return std::nullopt;
    return got[k];
  }
};

class HostIntegration : public ::testing::Test {
 protected:
  // Each test gets its own random home with config, data and cache folders, and env points the XDG
  // variables there, so the child's window state, key file and storage start empty; TearDown
  // removes it all.
  void SetUp() override {
    std::random_device rd;
    home_ = fs::temp_directory_path() / ("veyra-it-" + std::to_string(rd()));
    for (const char* d : {"config", "data", "cache"}) fs::create_directories(home_ / d);
  }
  void TearDown() override { fs::remove_all(home_); }
  // VEYRA_DEV_URL names the page to load; the WebKit and GL variables turn compositing off and
  // select software rendering.
  std::map<std::string, std::string> env(const std::string& dev_url) {
    std::map<std::string, std::string> e{{"XDG_CONFIG_HOME", (home_ / "config").string()},
                                         {"XDG_DATA_HOME", (home_ / "data").string()},
                                         {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                         {"VEYRA_DEV_URL", dev_url},
                                         {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                         {"DBUS_SESSION_BUS_ADDRESS", ""},  // no keyring: the key file is used
                                         {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    return e;
  }
  // The host's window-state file under the configuration home; tests read it after the host has
  // exited.
  fs::path state_file() const { return home_ / "config" / "com.ondrel.ai" / ".window-state"; }
  fs::path home_;
};

}  // namespace

// One host run drives most bridge features from kPage and checks its report: command calls,
// streaming with headers and body, a refused connection, guarded writes and opens, secret sealing,
// the updater without a key, the cross-origin frame, and a SIGTERM exit that saves the window
// state.
TEST_F(HostIntegration, PageUsesBridgeAndStreamsInOrder) {
  Reports reports;
  // A second server on another port serves the frame, so the frame's origin differs from the
  // page's.
  TestHttpServer frame_server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.path() == "/frame.html")
      c.respond(200, kFrame, "Content-Type: text/html\r\n");
    else if (r.path() == "/frame-report") {
      reports.put("frame", r.body);
      c.respond(200, "ok");
    } else
      c.respond(404, "");
  });
  // A port the test expects nothing to accept on; the request to it fails before any response
  // arrives.
  const int refused_port = TestHttpServer::closed_port();
  std::string seen_probe, seen_body;
  TestHttpServer server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.path() == "/page.html") {
      std::string page = kPage;
      // 9 and 11 are the lengths of '__FRAME__' and '__REFUSED__'.
      page.replace(page.find("__FRAME__"), 9, frame_server.url("/frame.html"));
      page.replace(page.find("__REFUSED__"), 11, "http://127.0.0.1:" + std::to_string(refused_port) + "/");
      c.respond(200, page, "Content-Type: text/html\r\n");
    } else if (r.path() == "/stream") {
      // Records what arrived, to check that the caller's header and body reach the server.
      seen_probe = r.headers.count("x-probe") ? r.headers.at("x-probe") : "";
      seen_body = r.body;
      // 30 chunks with 3 ms pauses in between, so the body can reach the host across several
      // reads; the checks below accept any split.
      c.start_chunked(200, "Content-Type: text/event-stream\r\nX-Answer: 42\r\n");
      for (int i = 0; i < 30; ++i) {
        c.chunk("data: " + std::to_string(i) + "\n\n");
        std::this_thread::sleep_for(3ms);
      }
      c.end_chunks();
    } else if (r.path() == "/report") {
      reports.put("page", r.body);
      c.respond(200, "ok");
    } else {
      c.respond(404, "");
    }
  });

  // The host gets this server's page as its development URL.
  ChildProcess host(VEYRA_HOST_BIN, {}, env(server.url("/page.html")));
  ASSERT_TRUE(host.started());
  // The long wait covers a cold WebKit start; the host's output is printed if no report arrives.
  auto page = reports.wait("page", 120s);
  ASSERT_TRUE(page.has_value()) << host.output();
  const Json& p = *page;
  ASSERT_FALSE(p.contains("error")) << p.dump(2);
  EXPECT_EQ(p["bridge"], "object");
  EXPECT_EQ(p["writeText"], "undefined");
  EXPECT_EQ(p["info"]["exe_name"], "veyra");
  EXPECT_EQ(p["info"]["is_portable"], false);
  EXPECT_EQ(p["wrongCase"], "command Stream_Fetch not found");

  // First request of the process, answered "OK" with lower-case headers.
  EXPECT_EQ(p["reply"]["request_id"], 0);
  EXPECT_EQ(p["reply"]["status"], 200);
  EXPECT_EQ(p["reply"]["status_text"], "OK");
  EXPECT_EQ(p["reply"]["headers"]["x-answer"], "42");
  EXPECT_EQ(seen_probe, "yes");
  EXPECT_EQ(seen_body, "ping");
  // Chunks in order, then exactly one end event, last.
  std::string body;
  // All events but the last must be chunks of request 0 whose bytes, joined, equal the 30 'data:
  // i' lines; the last must be exactly the end payload with status 0.
  const Json& events = p["events"];
  ASSERT_GE(events.size(), 2u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["request_id"], 0);
    if (i + 1 < events.size()) {
      ASSERT_TRUE(events[i].contains("chunk")) << i;
      for (auto& b : events[i]["chunk"]) body += char(b.get<int>());
    } else {
      EXPECT_EQ(events[i], Json({{"request_id", 0}, {"status", 0}}));
    }
  }
  std::string want;
  for (int i = 0; i < 30; ++i) want += "data: " + std::to_string(i) + "\n\n";
  EXPECT_EQ(body, want);

  // The refused request takes the error path: a 599 'Error' reply, then one chunk with the error
  // text and the end event.
  EXPECT_EQ(p["refusedReply"]["status"], 599);
  EXPECT_EQ(p["refusedReply"]["status_text"], "Error");
  ASSERT_EQ(p["refusedEvents"].size(), 2u);
  EXPECT_TRUE(p["refusedEvents"][0].contains("chunk"));
  EXPECT_EQ(p["refusedEvents"][1]["status"], 0);
  // Writes outside a save-dialog choice and file: URLs are refused with the router's messages, and
  // nothing is written.
  EXPECT_EQ(p["write"], "path not allowed: /tmp/veyra-not-chosen.txt");
  EXPECT_EQ(p["open"], "Not allowed to open path file:///etc/passwd");
  EXPECT_FALSE(fs::exists("/tmp/veyra-not-chosen.txt"));
  // The sealed text must not contain the plain secret, and opening it returns the original,
  // multi-byte characters included.
  EXPECT_EQ(p["sealedHidesPlain"], true);
  EXPECT_EQ(p["opened"], "sk-test-密钥");
  // With no session bus there is no keyring, so the key goes into a file readable and writable by
  // its owner only (0600).
  const auto key_file = home_ / "config" / "com.ondrel.ai" / ".secret-key";
  ASSERT_TRUE(fs::exists(key_file));
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Without a build-time public key the updater refuses and says why.
  ASSERT_TRUE(p["check"].is_string());
  EXPECT_NE(p["check"].get<std::string>().find("no update public key"), std::string::npos);
  // The failed check produces one updater event whose text and status field are both 'ERROR' and
  // whose error equals the check's rejection message.
  ASSERT_EQ(p["statuses"].size(), 1u) << p["statuses"].dump();
  EXPECT_EQ(p["statuses"][0][0], "ERROR");
  EXPECT_EQ(p["statuses"][0][1], "ERROR");
  EXPECT_EQ(p["statuses"][0][2], p["check"]);

  // The frame must not get the bridge object; if the platform still exposes the message handler to
  // it, a message with a guessed token is refused.
  auto frame = reports.wait("frame", 60s);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ((*frame)["bridge"], "undefined");
  if ((*frame)["handler"] == "object") {
    EXPECT_EQ((*frame)["direct"]["err"], "not allowed") << frame->dump();
  }

  // SIGTERM ends in order and saves the window state.
  host.signal(SIGTERM);
  // Exit status 0 means the signal led to an orderly shutdown.
  EXPECT_EQ(host.wait_exit(60s), 0) << host.output();
  // The refused request logged its error text through the fetcher's error path.
  EXPECT_NE(host.output().find("Error response: "), std::string::npos);
  std::ifstream in(state_file(), std::ios::binary);
  const auto records = veyra::window_state::decode_records(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->count("main"), 1u);
  // A fresh home has no saved state, so the window keeps its default 960x600 size and is visible.
  EXPECT_EQ(records->at("main").width, 960);
  EXPECT_EQ(records->at("main").height, 600);
  EXPECT_TRUE(records->at("main").visible);
}

TEST_F(HostIntegration, EmbeddedAppLoadsPaintsAndRemembersGeometry) {
  auto env_embedded = env("");
  env_embedded.erase("VEYRA_DEV_URL");
  env_embedded["VEYRA_DEV_URL"] = "";
  // A saved geometry from an earlier run is applied.
  fs::create_directories(state_file().parent_path());
  // A record for 'main' is written before start; after the run its width and height must still
  // read 800 by 500.
  std::ofstream(state_file(), std::ios::binary)
      << veyra::window_state::encode_records({{"main", {800, 500, 0, 0, false, true, true, false}}});
  ChildProcess host(VEYRA_HOST_BIN, {}, env_embedded);
  ASSERT_TRUE(host.started());
  // Both lines come from the host's own log; first paint shows the page drew, not only that it
  // loaded.
  EXPECT_TRUE(host.wait_output("[Host] page loaded: veyra://localhost/index.html", 120s)) << host.output();
  EXPECT_TRUE(host.wait_output("[Host] first paint", 60s)) << host.output();
  // Setting VEYRA_SCREENSHOT to a file name captures the root window with ImageMagick's import
  // tool.
  if (const char* shot = std::getenv("VEYRA_SCREENSHOT"); shot && *shot) {
    std::this_thread::sleep_for(1s);  // let the page settle before the picture
    (void)std::system(("import -window root " + std::string(shot)).c_str());
  }
  // SIGINT must end the host as cleanly as SIGTERM: exit 0 with the state saved.
  host.signal(SIGINT);
  EXPECT_EQ(host.wait_exit(60s), 0) << host.output();
  std::ifstream in(state_file(), std::ios::binary);
  const auto records = veyra::window_state::decode_records(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->at("main").width, 800);
  EXPECT_EQ(records->at("main").height, 500);
  // The application data folder exists after a run.
  EXPECT_TRUE(fs::exists(home_ / "data" / "com.ondrel.ai"));
}

// Runs the probe build twice on the same home. Its report gives origin, executable name, counters
// kept in local storage and IndexedDB, a 404 for a missing file, and a stylesheet served as
// text/css and applied; the counters equal the run number only if storage survives from one run to
// the next.
TEST_F(HostIntegration, EmbeddedSchemeServesBridgeStorageAnd404) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> got;
  TestHttpServer server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.path() == "/report") {
      std::lock_guard lock(mutex);
      got.push_back(Json::parse(r.body, nullptr, false));
      cv.notify_all();
    }
    c.respond(200, "ok");
  });
  // The probe finds the report port in its executable's folder name.
  const fs::path dir = home_ / ("p" + std::to_string(server.port()));
  fs::create_directories(dir);
  fs::copy_file(VEYRA_PROBE_BIN, dir / "veyra-probe");
  auto e = env("");
  for (int run = 1; run <= 2; ++run) {
    ChildProcess host((dir / "veyra-probe").string(), {}, e);
    ASSERT_TRUE(host.started());
    {
      std::unique_lock lock(mutex);
      // Waits for this run's report, one more than before.
      ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return got.size() >= size_t(run); })) << host.output();
    }
    const Json r = got.back();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["bridge"], "object");
    EXPECT_EQ(r["origin"], "veyra://localhost");
    EXPECT_EQ(r["exeName"], "veyra-probe");
    EXPECT_EQ(r["runs"], run) << "local storage persists across runs";
    EXPECT_EQ(r["idb"], run) << "IndexedDB persists across runs";
    EXPECT_EQ(r["missing"], 404);
    EXPECT_EQ(r["css"], Json({200, "text/css", "body { background-color: rgb(1, 2, 3); color: white; }"}));
    EXPECT_EQ(r["cssApplied"], "rgb(1, 2, 3)");
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(60s), 0);
  }
}

namespace {

// The top-level X window titled "VeyraAI".
::Window find_window(Display* d, ::Window w) {
  // Depth-first search from w for a window named exactly 'VeyraAI'; returns 0 when none is found.
  // Names and child lists from Xlib are freed here.
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::string(name) == "VeyraAI";
    XFree(name);
    if (match) return w;
  }
  ::Window root, parent, *children = nullptr;
  unsigned n = 0;
  ::Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    // Stops at the first match; children are visited in the order XQueryTree returns them.
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i]);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

// The page posts its inner size at load and on each resize. After the default 960x600 shows up,
// the window is moved to 50,60 and resized to 700x450 over X, then closed as a window manager
// would; the host must exit 0 having saved that geometry, not maximized.
TEST_F(HostIntegration, ClosingTheWindowSavesItsLastGeometry) {
  std::mutex mutex;
  std::condition_variable cv;
  std::string size;
  TestHttpServer server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.path() == "/size") {
      std::lock_guard lock(mutex);
      size = r.body;
      cv.notify_all();
      return void(c.respond(200, "ok"));
    }
    c.respond(200,
              "<!doctype html><body><script>"
              "const report = () => fetch('/size', {method: 'POST', body: innerWidth + 'x' + innerHeight});"
              "addEventListener('resize', report); report();"
              "</script></body>",
              "Content-Type: text/html\r\n");
  });
  ChildProcess host(VEYRA_HOST_BIN, {}, env(server.url("/page.html")));
  auto wait_size = [&](const std::string& want) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 120s, [&] { return size == want; });
  };
  // The first report also means the window exists before the search below.
  ASSERT_TRUE(wait_size("960x600")) << size << host.output();

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const ::Window w = find_window(d, DefaultRootWindow(d));
  ASSERT_NE(w, 0u);
  XMoveResizeWindow(d, w, 50, 60, 700, 450);
  XSync(d, False);
  ASSERT_TRUE(wait_size("700x450")) << size;  // the window took the new size

  // The user closes the window (what a window manager's close button sends).
  XEvent ev{};
  // A WM_PROTOCOLS client message with WM_DELETE_WINDOW in its first data word is the standard
  // close request; XSync sends it before the display is closed.
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(host.wait_exit(60s), 0) << host.output();

  std::ifstream in(state_file(), std::ios::binary);
  const auto records = veyra::window_state::decode_records(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(records.has_value());
  const auto& r = records->at("main");
  EXPECT_EQ(r.width, 700);
  EXPECT_EQ(r.height, 450);
  EXPECT_EQ(r.x, 50);
  EXPECT_EQ(r.y, 60);
  EXPECT_FALSE(r.maximized);
}

namespace {

// Processes started by a test run, recognised by their configuration folder.
std::vector<int> processes_with_env(const std::string& entry) {
  // Scans /proc for live processes whose environment holds entry as a whole variable: environ is
  // NUL-separated, so appending '\0' stops a longer value with the same start from matching. An
  // environment that cannot be read comes out empty and matches nothing.
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), {});
    std::ifstream stat(e.path() / "stat");
    std::string s;
    std::getline(stat, s);
    // The state letter follows the last ')' and a space in stat; searching from the end copes with
    // a ')' in the command name. Zombies have exited and are skipped.
    const size_t close = s.rfind(')');
    const bool zombie = close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z';
    if (!zombie && env.find(entry + '\0') != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

// The first /hello answer is 'relaunch' and every later one 'stay', so only the first instance
// relaunches. It must exit 0, and a second /hello shows the new instance loaded the page. That
// instance is not the ChildProcess, so it is found by its XDG_CONFIG_HOME and sent SIGTERM, with
// up to 600 × 100 ms = 60 s for it to go.
TEST_F(HostIntegration, RelaunchStartsTheApplicationAgain) {
  std::mutex mutex;
  std::condition_variable cv;
  int hellos = 0;
  TestHttpServer server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.path() == "/hello") {
      std::lock_guard lock(mutex);
      c.respond(200, ++hellos == 1 ? "relaunch" : "stay");
      cv.notify_all();
      return;
    }
    c.respond(200,
              "<!doctype html><body><script>"
              "fetch('/hello').then((r) => r.text()).then((t) => {"
              "  if (t === 'relaunch') window.__VEYRA_HOST__.process.relaunch(); });"
              "</script></body>",
              "Content-Type: text/html\r\n");
  });
  const auto e = env(server.url("/page.html"));
  ChildProcess host(VEYRA_HOST_BIN, {}, e);
  EXPECT_EQ(host.wait_exit(120s), 0) << host.output();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return hellos >= 2; })) << host.output();
  }
  // The new instance runs on its own; end it.
  const std::string marker = "XDG_CONFIG_HOME=" + e.at("XDG_CONFIG_HOME");
  auto others = processes_with_env(marker);
  EXPECT_FALSE(others.empty());
  for (int pid : others) ::kill(pid, SIGTERM);
  for (int i = 0; i < 600 && !processes_with_env(marker).empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(processes_with_env(marker).empty());
  EXPECT_TRUE(fs::exists(state_file()));  // the first instance saved before relaunching
}

// An empty DISPLAY and a dev URL that is neither http nor https each end the host with status 1
// and a fatal line naming the cause.
TEST_F(HostIntegration, StartFailuresAreFatal) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* text;
  };
  auto no_display = env("");
  no_display["DISPLAY"] = "";
  auto bad_dev = env("javascript:alert(1)");
  for (const Case& c : {Case{no_display, "[Host] fatal: cannot open a display"},
                        Case{bad_dev, "[Host] fatal: VEYRA_DEV_URL must be an http or https URL"}}) {
    ChildProcess host(VEYRA_HOST_BIN, {}, c.env);
    EXPECT_EQ(host.wait_exit(60s), 1);
    EXPECT_TRUE(host.wait_output(c.text, 10s)) << host.output();
  }
}

namespace {

// Takes a large body and an aborted request through the bridge; posts the
// received body back and a summary to /report.
const char* kBulkPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>bulk<script>
(async () => {
  const host = window.__VEYRA_HOST__;
  const out = {};
  // Every event of one request, whoever asked: [payloads], and a promise of its end.
  function collect() {
    const events = [];
    let id = null, ended;
    const end = new Promise((r) => (ended = r));
    const listening = host.event.listen("stream-response", (e) => {
      events.push(e.payload);
      if (id !== null && e.payload.request_id === id && !("chunk" in e.payload)) ended();
    });
    return { events, end, listening, mine: () => events.filter((p) => p.request_id === id),
             setId(v) { id = v; if (events.some((p) => p.request_id === id && !("chunk" in p))) ended(); } };
  }
  try {
    const bulk = collect();
    await bulk.listening;
    bulk.setId((await host.core.invoke("stream_fetch", { method: "GET", url: location.origin + "/bulk", headers: {}, body: [] })).request_id);
    await bulk.end;
    (await bulk.listening)();
    const chunks = bulk.mine().filter((p) => "chunk" in p).map((p) => p.chunk);
    out.allBytes = chunks.every((c) => c instanceof Uint8Array);
    out.chunks = chunks.length;
    out.ends = bulk.mine().length - chunks.length;
    const body = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of chunks) { body.set(c, at); at += c.length; }
    await fetch("/echo", { method: "POST", body });

    // Abort: the first listener leaves after its third chunk, inside its handler;
    // a second one keeps listening to the same request until its end.
    const watcher = collect();
    await watcher.listening;
    let seenByAborted = 0, requestId = null;
    const early = [];
    const count = (p) => {
      if (p.request_id !== requestId || !("chunk" in p)) return;
      if (++seenByAborted === 3) unlistenAborted();
    };
    const unlistenAborted = await host.event.listen("stream-response", (e) => (requestId === null ? early.push(e.payload) : count(e.payload)));
    requestId = (await host.core.invoke("stream_fetch", { method: "GET", url: location.origin + "/many", headers: {}, body: [] })).request_id;
    watcher.setId(requestId);
    early.forEach(count);
    await watcher.end;
    (await watcher.listening)();
    out.abortedSaw = seenByAborted;
    out.watcherChunks = watcher.mine().filter((p) => "chunk" in p).length;
    out.watcherBytes = watcher.mine().filter((p) => "chunk" in p).reduce((n, p) => n + p.chunk.length, 0);
  } catch (e) { out.error = String(e); }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

}  // namespace

TEST_F(HostIntegration, BridgeCarriesLargeBodiesByteForByteAndAnAbortedListenerHearsNoMore) {
  // 5 MiB written in pieces of every size class from 1 byte to 64 KiB; small
  // pieces now and then pause so that they arrive as reads of their own.
  const std::vector<size_t> sizes = {1,    2,    3,    7,     64,    150,   1000,  4095,  4096,
                                     4097, 9000, 16383, 16384, 16385, 32768, 65535, 65536};
  // Sizes repeat in the listed order until the body reaches 5 × 1024 × 1024 bytes; the fixed seed
  // makes the bytes the same each run.
  std::mt19937 rng(11);
  std::vector<std::string> pieces;
  std::string body;
  for (size_t i = 0; body.size() < 5u * 1024 * 1024; ++i) {
    std::string piece(sizes[i % sizes.size()], '\0');
    for (char& c : piece) c = char(rng());
    body += piece;
    pieces.push_back(std::move(piece));
  }
  Reports reports;
  TestHttpServer server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.path() == "/page.html") {
      c.respond(200, kBulkPage, "Content-Type: text/html\r\n");
    } else if (r.path() == "/bulk") {
      c.start_chunked(200, "Content-Type: application/octet-stream\r\n");
      for (const std::string& p : pieces) {
        c.chunk(p);
        if (p.size() < 100) std::this_thread::sleep_for(2ms);
      }
      c.end_chunks();
    } else if (r.path() == "/many") {
      c.start_chunked(200, "Content-Type: text/event-stream\r\n");
      for (int i = 0; i < 200; ++i) {
        // Each of the 200 pieces is 'data: ' (6) + 40 letters + two newlines (2) = 48 bytes, which
        // gives the expected 200 × 48 = 9600 watcher bytes.
        c.chunk("data: " + std::string(40, char('a' + i % 26)) + "\n\n");
        std::this_thread::sleep_for(1ms);
      }
      c.end_chunks();
    } else if (r.path() == "/echo") {
      // The page reassembles the bulk body from its chunks and posts it back; the report is true
      // only for a byte-for-byte match.
      reports.put("echo", Json(r.body == body).dump());
      c.respond(200, "ok");
    } else if (r.path() == "/report") {
      reports.put("page", r.body);
      c.respond(200, "ok");
    } else {
      c.respond(404, "");
    }
  });
  ChildProcess host(VEYRA_HOST_BIN, {}, env(server.url("/page.html")));
  ASSERT_TRUE(host.started());
  auto echo = reports.wait("echo", 180s);
  ASSERT_TRUE(echo.has_value()) << host.output();
  EXPECT_EQ(*echo, true) << "the page's body differs from the one sent (" << body.size() << " bytes sent)";
  auto page = reports.wait("page", 120s);
  ASSERT_TRUE(page.has_value()) << host.output();
  const Json& p = *page;
  ASSERT_FALSE(p.contains("error")) << p.dump();
  // The body must also have come as Uint8Array chunks, more than one, with exactly one end event
  // for the request.
  EXPECT_EQ(p["allBytes"], true) << "chunks reach listeners as Uint8Array";
  EXPECT_GT(p["chunks"].get<int>(), 1);
  EXPECT_EQ(p["ends"], 1);
  // The listener that left inside its third chunk's handler saw exactly three chunks, while the
  // one still listening got all 9600 bytes in more than three chunks.
  EXPECT_EQ(p["abortedSaw"], 3) << "a listener that left still got events";
  EXPECT_EQ(p["watcherBytes"], 200 * 48);
  EXPECT_GT(p["watcherChunks"].get<int>(), 3);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait_exit(60s), 0) << host.output();
}
