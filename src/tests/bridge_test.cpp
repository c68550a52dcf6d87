/*
 * Unit tests for the host bridge without a window: BridgeRouter against a scripted FakeDesktop,
 * EventQueue batching against a page that acknowledges batches on demand, the bridge script text
 * with origin_of, and the compressed AssetTable. Router calls go through Fixture::send, which
 * wraps an op in a message carrying the token and waits for its single answer. Queue tests step
 * the UI thread by hand with run_posted and the page with page_done, so every hand-over is checked
 * at the moment it happens.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include "veyra/host/assets.hpp"
#include "veyra/host/bridge.hpp"
#include "veyra/text.hpp"

using namespace veyra;
using namespace veyra::host;
namespace fs = std::filesystem;

namespace {

// Records what the router asked of the desktop; dialogs answer as scripted.
class FakeDesktop : public DesktopServices {
 public:
  // UI-thread work is queued, not run, so a test can count hand-overs and run them when it
  // chooses.
  void post_to_ui(std::function<void()> task) override { posted.push_back(std::move(task)); }
  void run_posted() {
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& t : tasks) t();
  }
  // Both dialogs answer synchronously: save with save_answer, nullopt standing for a cancelled
  // dialog, and confirm with true; the options are kept for checks.
  void save_dialog(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    last_save = o;
    done(save_answer);
  }
  void confirm_dialog(const ConfirmOptions& o, std::function<void(bool)> done) override {
    last_confirm = o;
    done(true);
  }
  Status open_external(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  Status notify(const NotificationRequest& r) override {
    notified.push_back(r.title);
    return {};
  }
  void relaunch() override { relaunched = true; }

  std::vector<std::function<void()>> posted;
  std::optional<std::string> save_answer;
  SaveDialogOptions last_save;
  ConfirmOptions last_confirm;
  std::vector<std::string> opened, notified;
  bool relaunched = false;
};

struct Fixture {
  FakeDesktop desktop;
  CommandTable commands;
  WriteGuard guard;
  // Members initialise in declaration order, so the router is built after the table, desktop and
  // guard it refers to; its token is "tok".
  BridgeRouter router{"tok", commands, desktop, guard};

  // Wraps op and args in a message with the token under "t" and returns the parsed answer; the
  // 30-second wait fails the test instead of hanging if the router never answers. The promise
  // lives in this frame, so the answer is expected before send returns.
  Json send(const std::string& op, const Json& args, const std::string& token = "tok") {
    std::promise<std::string> p;
    auto f = p.get_future();
    router.handle(to_text(Json{{"t", token}, {"op", op}, {"args", args}}), Invocation{"main"},
                  [&p](std::string text) { p.set_value(std::move(text)); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return Json::parse(f.get());
  }
};

// A fresh folder under the system temp directory with a random number in its name, so runs do not
// share files.
fs::path temp_dir() {
  std::random_device rd;
  auto d = fs::temp_directory_path() / ("veyra-bridge-" + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A wrong token gets 'not allowed' even for a known command; with the right one results come back
// as {"ok":...} and failures as {"err":...}.
TEST(BridgeRouterTest, MessagesWithoutTheTokenAreRefused) {
  Fixture f;
  f.commands.add_sync("get_runtime_info", [](const Json&, const Invocation&) -> Expected<Json> { return Json(1); });
  EXPECT_EQ(f.send("invoke", {{"cmd", "get_runtime_info"}}, "guess"), Json({{"err", "not allowed"}}));
  EXPECT_EQ(f.send("invoke", {{"cmd", "get_runtime_info"}}), Json({{"ok", 1}}));
  EXPECT_EQ(f.send("invoke", {{"cmd", "nope"}}), Json({{"err", "command nope not found"}}));
}

// The write guard lets fs writes reach only paths returned by a save dialog; a cancelled dialog
// answers ok null and grants nothing.
TEST(BridgeRouterTest, WritesOnlyToPathsChosenInASaveDialog) {
  Fixture f;
  const fs::path dir = temp_dir();
  const std::string chosen = (dir / "chat.md").string();
  const std::string other = (dir / "other.md").string();

  EXPECT_EQ(f.send("fs.writeTextFile", {{"path", chosen}, {"contents", "x"}})["err"], "path not allowed: " + chosen);
  f.desktop.save_answer = std::nullopt;  // cancelled
  EXPECT_EQ(f.send("dialog.save", {{"defaultPath", "chat.md"}}), Json({{"ok", nullptr}}));
  f.desktop.save_answer = chosen;
  const Json filters = Json::array({{{"name", "Markdown"}, {"extensions", {"md"}}}});
  EXPECT_EQ(f.send("dialog.save", {{"defaultPath", "chat.md"}, {"filters", filters}}), Json({{"ok", chosen}}));
  ASSERT_EQ(f.desktop.last_save.filters.size(), 1u);
  EXPECT_EQ(f.desktop.last_save.filters[0].extensions, std::vector<std::string>{"md"});

  EXPECT_EQ(f.send("fs.writeTextFile", {{"path", chosen}, {"contents", "你好"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(slurp(chosen), "你好");
  // Binary contents travel base64-encoded; the embedded NUL checks that they are written whole.
  const std::string png("\x89PNG\0\x01", 6);
  EXPECT_EQ(f.send("fs.writeBinaryFile", {{"path", chosen}, {"contents", base64_encode(png)}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(slurp(chosen), png);
  // Refused: another file, that same file spelled through 'sub/..', the bare relative name of the
  // chosen file, and the empty path.
  for (const std::string& p : {other, dir.string() + "/sub/../other.md", std::string("chat.md"), std::string()})
    EXPECT_TRUE(f.send("fs.writeTextFile", {{"path", p}, {"contents", "x"}}).contains("err")) << p;
  // Same file through a needless "./" is still the chosen one.
  EXPECT_EQ(f.send("fs.writeTextFile", {{"path", dir.string() + "/./chat.md"}, {"contents", "y"}}),
            Json({{"ok", nullptr}}));
  // None of the refused writes created the other file.
  EXPECT_FALSE(fs::exists(other));
  fs::remove_all(dir);
}

TEST(BridgeRouterTest, ShellOpensOnlyMatchingTargets) {
  Fixture f;
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/download", true},
      {"http://a.b", true},
      {"mailto:someone@example.com", true},
      {"tel:10086", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {" https://example.com", false},
      {"HTTPS://EXAMPLE.COM", false},
      {"smb://host/share", false},
  };
  for (auto [target, allowed] : cases) {
    const Json r = f.send("shell.open", {{"url", target}});
    EXPECT_EQ(r.contains("ok"), allowed) << target;
    if (!allowed) {
      EXPECT_EQ(r["err"], std::string("Not allowed to open path ") + target);
    }
  }
  EXPECT_EQ(f.desktop.opened.size(), 4u);
}

// Confirm options reach the desktop unchanged, notification permission answers as granted, and
// sendNotification passes its title on.
TEST(BridgeRouterTest, ConfirmNotificationsAndRelaunch) {
  Fixture f;
  EXPECT_EQ(f.send("dialog.confirm", {{"message", "发现新版本"},
                                      {"title", "Veyra更新"},
                                      {"type", "info"},
                                      {"okLabel", "立即更新"},
                                      {"cancelLabel", "稍后再说"}}),
            Json({{"ok", true}}));
  EXPECT_EQ(f.desktop.last_confirm.ok_label, "立即更新");
  EXPECT_EQ(f.desktop.last_confirm.title, "Veyra更新");
  EXPECT_EQ(f.send("notification.isPermissionGranted", {}), Json({{"ok", true}}));
  EXPECT_EQ(f.send("notification.requestPermission", {}), Json({{"ok", "granted"}}));
  EXPECT_EQ(f.send("notification.sendNotification", {{"title", "Veyra"}, {"body", "b"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(f.desktop.notified, std::vector<std::string>{"Veyra"});
  EXPECT_TRUE(f.send("updater.check", {}).contains("err"));  // no updater in this fixture
  EXPECT_EQ(f.send("process.relaunch", {}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(f.desktop.relaunched);
}

// An EventQueue whose page takes batches when the test says so.
struct QueueFixture {
  FakeDesktop desktop;
  std::vector<EventQueue::BatchText> batches;
  std::vector<std::function<void()>> done;  // page still busy with these batches
  // The page callback keeps a copy of each batch and its done function; until that function runs,
  // the queue treats the page as busy.
  std::shared_ptr<EventQueue> q = std::make_shared<EventQueue>(desktop, [this](EventQueue::Batch b, auto d) {
    batches.push_back(*b);
    done.push_back(std::move(d));
  });
  void page_done() {
    auto d = std::move(done);
    done.clear();
    for (auto& f : d) f();
  }
};

// Three emits while idle need one UI hand-over, and nothing reaches the page until it runs. A
// chunk entry holds the request id, then 1, then the length of its base64 text in data, here
// 'AP8=' for bytes 00 FF. A closed queue refuses both kinds of emit.
TEST(EventQueueTest, DeliversInOrderBatchedOnTheUiThread) {
  QueueFixture f;
  ASSERT_TRUE(f.q->emit("stream-response", R"({"request_id":0,"chunk":[1]})").has_value());
  ASSERT_TRUE(f.q->emit_chunk(0, std::string("\x00\xff", 2)).has_value());
  ASSERT_TRUE(f.q->emit("stream-response", R"({"request_id":0,"status":0})").has_value());
  EXPECT_EQ(f.desktop.posted.size(), 1u);  // one hand-over for all
  EXPECT_TRUE(f.batches.empty());
  f.desktop.run_posted();
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_EQ(f.batches[0].events,
            R"([["stream-response",{"request_id":0,"chunk":[1]}],["stream-response",{"request_id":0},1,4],)"
            R"(["stream-response",{"request_id":0,"status":0}]])");
  EXPECT_EQ(f.batches[0].data, "AP8=");
  f.q->close();
  EXPECT_FALSE(f.q->emit("stream-response", "{}").has_value());
  EXPECT_FALSE(f.q->emit_chunk(0, "x").has_value());
}

// While a batch is with the page, new events wait and are merged; page_done hands the next batch
// over directly, without posting, and once the page is idle the next emit posts again. 'b' and 'c'
// give 'Yg==' and 'Yw==', four characters each.
TEST(EventQueueTest, OneBatchWithThePageAtATimeAndWhatArrivesMeanwhileIsMerged) {
  QueueFixture f;
  ASSERT_TRUE(f.q->emit_chunk(7, "a").has_value());
  f.desktop.run_posted();
  ASSERT_EQ(f.batches.size(), 1u);
  // The page is still busy: nothing is handed over, later events wait together.
  ASSERT_TRUE(f.q->emit_chunk(7, "b").has_value());
  ASSERT_TRUE(f.q->emit_chunk(7, "c").has_value());
  EXPECT_TRUE(f.desktop.posted.empty());
  f.page_done();  // the next batch goes at once
  ASSERT_EQ(f.batches.size(), 2u);
  EXPECT_EQ(f.batches[1].events, R"([["stream-response",{"request_id":7},1,4],["stream-response",{"request_id":7},1,4]])");
  EXPECT_EQ(f.batches[1].data, "Yg==Yw==");
  f.page_done();
  EXPECT_EQ(f.batches.size(), 2u);
  // Idle again: the next event is handed over through the UI thread.
  ASSERT_TRUE(f.q->emit_chunk(7, "d").has_value());
  EXPECT_EQ(f.desktop.posted.size(), 1u);
}

TEST(EventQueueTest, BatchesStayNearTheCapAndCarryEveryByteInOrder) {
  // Pieces of mixed sizes pile up while the page is busy; each batch stops at
  // the first entry that reaches the cap, and no entry is split.
  QueueFixture f;
  // Fixed seed, so the random bytes are the same each run.
  std::mt19937 rng(5);
  std::string sent;
  std::vector<size_t> sizes = {1, 16384, 40000, 3, 65536, 150, 9000, 30000, 30000, 30000, 2};
  ASSERT_TRUE(f.q->emit_chunk(1, "first").has_value());
  sent += "first";
  f.desktop.run_posted();
  for (size_t n : sizes) {
    std::string piece(n, '\0');
    for (char& c : piece) c = char(rng());
    sent += piece;
    ASSERT_TRUE(f.q->emit_chunk(1, piece).has_value());
  }
  ASSERT_TRUE(f.q->emit("stream-response", R"({"request_id":1,"status":0})").has_value());
  while (!f.done.empty()) f.page_done();
  std::string got;
  bool ended = false;
  std::vector<size_t> entries;
  for (const EventQueue::BatchText& text : f.batches) {
    const Json batch = Json::parse(text.events);
    entries.push_back(batch.size());
    size_t body = 0, at = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      const Json& e = batch[i];
      ASSERT_FALSE(ended) << "an event after the end";
      if (e[1].contains("status")) {
        ended = true;
        continue;
      }
      ASSERT_EQ(e[2], 1);
      EXPECT_EQ(e[1], Json({{"request_id", 1}}));
      std::string bytes;
      const size_t length = e[3].get<size_t>();
      ASSERT_TRUE(base64_decode(text.data.substr(at, length), bytes));
      at += length;
      got += bytes;
      if (i + 1 < batch.size()) {
        // Each entry before the last of a batch keeps the running body size under kBatchBodyBytes;
        // only the last may take it over.
        EXPECT_LT(body += bytes.size(), EventQueue::kBatchBodyBytes) << "batch over the cap";
      }
    }
    EXPECT_EQ(at, text.data.size()) << "data without an entry";
  }
  // From the sizes: batch two's first four entries total 1+16384+40000+3 = 56388 bytes and 65536
  // crosses the cap; batch three's first three total 150+9000+30000 = 39150 and the next 30000
  // crosses it; the last holds 30000, 2 and the end. The expected counts need a cap above 56388
  // and at most 69150.
  EXPECT_TRUE(ended);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes differ or are out of order";
  // [first] [1 .. 65536] [150 .. 30000] [30000, 2, end]
  EXPECT_EQ(entries, (std::vector<size_t>{1, 5, 4, 3}));
}

// The script embeds token and origin as quoted strings and names every API group. origin_of keeps
// scheme, host and port, lower-cases the scheme, and gives empty text for a URL without an
// authority such as about:blank.
TEST(BridgeScriptTest, CarriesTokenOriginAndEveryGroup) {
  const std::string s = bridge_script("abc123", "veyra://localhost");
  EXPECT_NE(s.find("\"abc123\""), std::string::npos);
  EXPECT_NE(s.find("\"veyra://localhost\""), std::string::npos);
  for (const char* name : {"invoke", "listen", "save:", "confirm:", "writeTextFile", "writeBinaryFile",
                           "open:", "isPermissionGranted", "requestPermission", "sendNotification", "checkUpdate",
                           "installUpdate", "onUpdaterEvent", "relaunch", "__VEYRA_HOST__", "__VEYRA_DISPATCH__"})
    EXPECT_NE(s.find(name), std::string::npos) << name;
  EXPECT_EQ(origin_of("http://127.0.0.1:5173/index.html?x#y"), "http://127.0.0.1:5173");
  EXPECT_EQ(origin_of("VEYRA://localhost"), "veyra://localhost");
  EXPECT_EQ(origin_of("about:blank"), "");
}

// Each file is compressed alone at zstd level 3 and appended to one blob; an entry holds the path,
// its offset in the blob, the packed size and the original size.
TEST(AssetTableTest, ServesDecompressedWithTypeAnd404) {
  const std::pair<std::string, std::string> files[] = {
      {"index.html", "<!doctype html><title>x</title>"},
      {"assets/app-1a2b.js", "console.log('hi')"},
      {"icons/logo 1.svg", "<svg/>"},
  };
  std::string blob;
  std::vector<std::string> names;
  std::vector<AssetEntry> entries;
  for (auto& [path, data] : files) {
    std::string packed(ZSTD_compressBound(data.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
    entries.push_back({path.c_str(), blob.size(), packed.size(), data.size()});
    blob += packed;
  }
  AssetTable table(entries, reinterpret_cast<const unsigned char*>(blob.data()));
  struct Case {
    const char* request;
    const char* body;  // null: not found
    const char* type;
  };
  // Requests map '' and '/' to index.html, drop the query, percent-decode ('%20' finds 'logo
  // 1.svg'), and refuse '..'.
  const Case cases[] = {
      {"/", "<!doctype html><title>x</title>", "text/html"},
      {"", "<!doctype html><title>x</title>", "text/html"},
      {"/index.html?v=2", "<!doctype html><title>x</title>", "text/html"},
      {"/assets/app-1a2b.js", "console.log('hi')", "text/javascript"},
      {"/icons/logo%201.svg", "<svg/>", "image/svg+xml"},
      {"/assets/missing.js", nullptr, nullptr},
      {"/../index.html", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto a = table.find(c.request);
    ASSERT_EQ(a.has_value(), c.body != nullptr) << c.request;
    if (!a) continue;
    EXPECT_EQ(a->bytes, c.body);
    EXPECT_EQ(a->content_type, c.type);
  }
  // The type follows the extension of the last path segment, so a dot in a folder name leaves the
  // octet-stream default.
  EXPECT_EQ(content_type_for("x.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("dir.v2/file"), "application/octet-stream");
}
