// Bridge benchmark: a local SSE server streams through stream_fetch of the
// real host to a listener in the page. Prints MB/s and chunk events/s, the
// same stream read in-process without the page as the baseline, and the
// median delay from the host reading a chunk to the page handler getting it.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "support/child_process.hpp"
#include "support/test_http_server.hpp"
#include "veyra/stream/stream_fetch.hpp"

using namespace std::chrono;
using Json = nlohmann::json;
using veyra::testing::ChildProcess;
using veyra::testing::HttpConnection;
using veyra::testing::HttpRequest;
using veyra::testing::TestHttpServer;

namespace {

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>bridge benchmark<script>
(async () => {
  const host = window.__VEYRA_HOST__;
  async function run(url, keepTimes) {
    let id = null, bytes = 0, events = 0, done;
    const times = [], early = [];
    const finished = new Promise((r) => (done = r));
    const handle = (p) => {
      if (p.request_id !== id) return;
      if (p.chunk) {
        bytes += p.chunk.length;
        events++;
        if (keepTimes) times.push([bytes, performance.now()]);
      } else done();
    };
    const un = await host.event.listen("stream-response", (e) => (id === null ? early.push(e.payload) : handle(e.payload)));
    const t0 = performance.now();
    const reply = await host.core.invoke("stream_fetch", { method: "GET", url, headers: {}, body: [] });
    id = reply.request_id;
    early.forEach(handle);
    await finished;
    const ms = performance.now() - t0;
    un();
    return { id, bytes, events, ms, times, origin: performance.timeOrigin };
  }
  const out = {};
  try {
    await run(location.origin + "/sse?n=200&size=1024&ms=0", false);  // warm-up
    out.throughput = await run(location.origin + "/sse?n=__N__&size=__SIZE__&ms=0", false);
    out.paced = await run(location.origin + "/sse?n=200&size=100&ms=10", true);
  } catch (e) { out.error = String(e); }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

std::map<std::string, int> query(const std::string& target) {
  std::map<std::string, int> q;
  const size_t qm = target.find('?');
  if (qm == std::string::npos) return q;
  std::stringstream in(target.substr(qm + 1));
  std::string kv;
  while (std::getline(in, kv, '&'))
    if (auto eq = kv.find('='); eq != std::string::npos) q[kv.substr(0, eq)] = std::atoi(kv.c_str() + eq + 1);
  return q;
}

void serve_sse(const HttpRequest& r, HttpConnection& c) {
  auto q = query(r.target);
  const int n = q["n"], size = std::max(q["size"], 9), ms = q["ms"];
  const std::string event = "data: " + std::string(size - 8, 'x') + "\n\n";
  c.start_chunked(200, "Content-Type: text/event-stream\r\n");
  std::string batch;
  for (int i = 0; i < n; ++i) {
    if (ms > 0) {
      c.chunk(event);
      std::this_thread::sleep_for(milliseconds(ms));
    } else {
      batch += event;
      if (batch.size() >= 64 * 1024 || i + 1 == n) {
        c.chunk(batch);
        batch.clear();
      }
    }
  }
  c.end_chunks();
}

// The same stream through stream_fetch in-process, events dropped.
class CountingSink : public veyra::stream::EventSink {
 public:
  veyra::Status emit(std::string_view, std::string payload) override {
    std::lock_guard lock(m);
    if (payload.find("\"chunk\"") != std::string::npos)
      ++events;
    else {
      ended = true;
      cv.notify_all();
    }
    return {};
  }
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  long events = 0;
};

}  // namespace

int main(int argc, char** argv) {
  veyra::bench::ensure_display(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int size = argc > 2 ? std::atoi(argv[2]) : 2048;
  const double mb = double(n) * size / 1e6;

  std::promise<std::string> report;
  TestHttpServer server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.path() == "/page.html") {
      std::string page = kPage;
      page.replace(page.find("__N__"), 5, std::to_string(n));
      page.replace(page.find("__SIZE__"), 8, std::to_string(size));
      c.respond(200, page, "Content-Type: text/html\r\n");
    } else if (r.path() == "/sse") {
      serve_sse(r, c);
    } else if (r.path() == "/report") {
      c.respond(200, "ok");
      report.set_value(r.body);
    } else {
      c.respond(404, "");
    }
  });

  // Baseline: libcurl and event encoding alone.
  double baseline_ms = 0;
  {
    veyra::stream::StreamFetcher fetcher(1);
    auto sink = std::make_shared<CountingSink>();
    const auto t0 = steady_clock::now();
    fetcher.fetch(Json{{"method", "GET"},
                       {"url", server.url("/sse?n=" + std::to_string(n) + "&size=" + std::to_string(size) + "&ms=0")},
                       {"headers", Json::object()},
                       {"body", Json::array()}},
                  sink, [](veyra::Expected<veyra::stream::Json>) {});
    std::unique_lock lock(sink->m);
    sink->cv.wait_for(lock, seconds(120), [&] { return sink->ended; });
    baseline_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  }

  const auto home = veyra::bench::temp_home("bridge");
  const auto trace = home / "reads.txt";
  ChildProcess host(VEYRA_HOST_BIN, {},
                    {{"XDG_CONFIG_HOME", (home / "config").string()},
                     {"XDG_DATA_HOME", (home / "data").string()},
                     {"XDG_CACHE_HOME", (home / "cache").string()},
                     {"VEYRA_DEV_URL", server.url("/page.html")},
                     {"VEYRA_TRACE_READS", trace.string()}});
  auto fut = report.get_future();
  if (fut.wait_for(seconds(300)) != std::future_status::ready) {
    std::fprintf(stderr, "no report from the page:\n%s\n", host.output().c_str());
    return 1;
  }
  const Json r = Json::parse(fut.get());
  host.signal(SIGTERM);
  host.wait_exit(seconds(60));
  if (r.contains("error")) {
    std::fprintf(stderr, "page error: %s\n", r["error"].get<std::string>().c_str());
    return 1;
  }

  const Json& t = r["throughput"];
  const double ms = t["ms"].get<double>();
  std::printf("bridge throughput: %.1f MB in %ld chunk events, %.0f ms -> %.1f MB/s, %.0f chunk events/s\n", mb,
              t["events"].get<long>(), ms, mb / (ms / 1e3), t["events"].get<double>() / (ms / 1e3));
  std::printf("baseline (same stream read in-process, no page): %.0f ms -> %.1f MB/s; bridge/baseline %.2f\n",
              baseline_ms, mb / (baseline_ms / 1e3), baseline_ms / ms);

  // Host read times of the paced request, matched to the page by byte offset.
  const uint32_t paced_id = r["paced"]["id"].get<uint32_t>();
  std::map<long, double> read_at;
  {
    std::ifstream in(trace);
    unsigned id;
    size_t bytes;
    double at;
    long offset = 0;
    while (in >> id >> bytes >> at)
      if (id == paced_id) read_at[offset += long(bytes)] = at;
  }
  // The page clock may step in whole milliseconds: flooring then makes every
  // reading up to 1 ms early, half a step on average, which is added back.
  const double origin = r["paced"]["origin"].get<double>();
  double step = 1e9, prev = -1;
  for (const Json& p : r["paced"]["times"]) {
    const double t = p[1].get<double>();
    if (prev >= 0 && t - prev > 1e-9) step = std::min(step, t - prev);
    prev = t;
  }
  bool whole_ms = true;
  for (const Json& p : r["paced"]["times"]) {
    const double t = p[1].get<double>();
    if (std::abs(t - std::round(t)) > 1e-6) whole_ms = false;
  }
  const double correction = whole_ms ? 0.5 : 0.0;
  std::vector<double> delays;
  for (const Json& p : r["paced"]["times"]) {
    auto it = read_at.find(p[0].get<long>());
    if (it != read_at.end()) delays.push_back(origin + p[1].get<double>() + correction - it->second);
  }
  std::printf("page clock: %s (smallest step seen %.3f ms)\n",
              whole_ms ? "whole milliseconds, +0.5 ms added" : "sub-millisecond", step);
  if (delays.empty()) {
    std::printf("delay host read -> page handler: no matched chunks\n");
    return 0;
  }
  std::sort(delays.begin(), delays.end());
  std::printf("delay host read -> page handler (paced chunks, %zu matched): median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              delays.size(), delays[delays.size() / 2], delays[delays.size() * 9 / 10], delays.back());
  std::filesystem::remove_all(home);
  return 0;
}
