// Bridge benchmark: the same streams carried into a page two ways in one run,
// and every figure printed as a ratio to the floor.
//   floor: the bare web view (bench-bare-webview) reading the stream with the
//          page's own fetch and a stream reader;
//   host:  veyra's stream_fetch and its "stream-response" events.
// The server writes one HTTP chunk per event (never packs events together):
// 16 KB events unpaced (bulk), 150 B events unpaced and paced (a model's token
// stream). CPU is the user + system time of the program's whole process tree
// (its web processes included) during the run. The delay is half the round
// trip of one event at a time, timed on this process's clock: the server
// writes an event, the page acknowledges it with a fetch, the next follows.
//
// bench-host-bridge [MB of 16 KB events, default 24] [150 B events, default 20000]
// VEYRA_BENCH_HOST=/path/to/veyra measures another build of the host.
#include <chrono>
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

using namespace std::chrono;
using Json = nlohmann::json;
using veyra::testing::ChildProcess;
using veyra::testing::HttpConnection;
using veyra::testing::HttpRequest;
using veyra::testing::TestHttpServer;

namespace {

// The page: one stream at a time through the bridge when there is one, else
// through fetch; it reports each run to /report.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>bridge benchmark<script>
(async () => {
  const host = window.__VEYRA_HOST__;
  async function stream(url, onPiece) {
    if (!host) {
      const reader = (await fetch(url)).body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        onPiece(value);
      }
    }
    let id = null, ended;
    const early = [], end = new Promise((r) => (ended = r));
    const handle = (p) => {
      if (p.request_id !== id) return;
      if (p.chunk) onPiece(p.chunk); else ended();
    };
    const un = await host.event.listen("stream-response", (e) => (id === null ? early.push(e.payload) : handle(e.payload)));
    id = (await host.core.invoke("stream_fetch", { method: "GET", url, headers: {}, body: [] })).request_id;
    early.forEach(handle);
    await end;
    un();
  }
  const post = (path, body) => fetch(path, { method: "POST", body });
  const out = {};
  try {
    for (const [name, query] of __RUNS__) {
      let bytes = 0, pieces = 0, acked = 0;
      const size = Number(new URLSearchParams(query).get("size"));
      const ack = query.includes("ack=1");
      await post("/mark", "begin " + name);
      const t0 = performance.now();
      await stream(location.origin + "/events?" + query, (c) => {
        bytes += c.length;
        pieces++;
        if (ack) while (bytes >= (acked + 1) * size) post("/ack", String(++acked));
      });
      const ms = performance.now() - t0;
      await post("/mark", "end " + name);
      out[name] = { bytes, pieces, ms };
    }
  } catch (e) { out.error = String(e); }
  await post("/report", JSON.stringify(out));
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

// One HTTP chunk in one write.
bool send_chunk(HttpConnection& c, std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string frame = size;
  frame.append(data);
  frame += "\r\n";
  return c.send(frame);
}

struct Run {
  std::string name;
  std::string query;
};

struct Measured {
  double mb = 0, ms = 0, events = 0, pieces = 0, cpu_ms = 0;
  std::map<std::string, double> cpu_split;  // by process name
  double mb_s() const { return mb / (ms / 1e3); }
  double events_s() const { return events / (ms / 1e3); }
  double cpu_ms_per_mb() const { return cpu_ms / mb; }
  double piece_count() const { return pieces; }
};

struct Result {
  std::map<std::string, Measured> runs;
  std::vector<double> half_rtt_ms;
};

class Bench {
 public:
  explicit Bench(std::vector<Run> runs) : runs_(std::move(runs)) {}

  // Runs the page in one program; env: extra environment; url_in_env: the
  // page URL goes to VEYRA_DEV_URL instead of the command line.
  Result measure(const std::string& program, bool url_in_env) {
    std::promise<std::string> report;
    std::map<std::string, double> cpu_at;
    std::map<std::string, std::map<std::string, double>> cpu_by_name;
    std::mutex mutex;
    std::condition_variable acked_cv;
    int acked = 0;
    std::vector<double> half_rtt;
    int pid = 0;
    TestHttpServer server([&](const HttpRequest& r, HttpConnection& c) {
      if (r.path() == "/page.html") {
        std::string runs = "[";
        for (const Run& run : runs_) runs += (runs.size() > 1 ? "," : "") + Json::array({run.name, run.query}).dump();
        std::string page = kPage;
        page.replace(page.find("__RUNS__"), 8, runs + "]");
        c.respond(200, page, "Content-Type: text/html\r\n");
      } else if (r.path() == "/events") {
        auto q = query(r.target);
        const int n = q["n"], size = std::max(q["size"], 9), pace_us = q["pace_us"];
        const bool ack = q["ack"] == 1;
        if (ack) {
          std::lock_guard lock(mutex);
          acked = 0;
        }
        const std::string event = "data: " + std::string(size - 8, 'x') + "\n\n";
        c.start_chunked(200, "Content-Type: text/event-stream\r\n");
        for (int i = 0; i < n; ++i) {
          const auto sent = steady_clock::now();
          if (!send_chunk(c, event)) return;
          if (ack) {
            std::unique_lock lock(mutex);
            if (acked_cv.wait_for(lock, seconds(10), [&] { return acked > i; }))
              half_rtt.push_back(duration<double, std::milli>(steady_clock::now() - sent).count() / 2);
          } else if (pace_us > 0) {
            std::this_thread::sleep_until(sent + microseconds(pace_us));
          }
        }
        c.end_chunks();
      } else if (r.path() == "/ack") {
        c.respond(200, "ok");
        std::lock_guard lock(mutex);
        acked = std::max(acked, std::atoi(r.body.c_str()));
        acked_cv.notify_all();
      } else if (r.path() == "/mark") {
        {
          std::lock_guard lock(mutex);
          cpu_at[r.body] = veyra::bench::tree_cpu_ms(pid);
          for (const auto& [name, ms] : veyra::bench::tree_cpu_by_name(pid)) cpu_by_name[r.body][name] = ms;
        }
        c.respond(200, "ok");
      } else if (r.path() == "/report") {
        c.respond(200, "ok");
        report.set_value(r.body);
      } else {
        c.respond(404, "");
      }
    });
    const auto home = veyra::bench::temp_home("bridge");
    auto env = veyra::bench::private_env(home);
    std::vector<std::string> args;
    if (url_in_env)
      env["VEYRA_DEV_URL"] = server.url("/page.html");
    else
      args.push_back(server.url("/page.html"));
    ChildProcess child(program, args, env);
    pid = child.pid();
    auto fut = report.get_future();
    if (fut.wait_for(seconds(600)) != std::future_status::ready) {
      std::fprintf(stderr, "no report from the page of %s:\n%s\n", program.c_str(), child.output().c_str());
      std::exit(1);
    }
    const Json r = Json::parse(fut.get());
    child.signal(SIGTERM);
    child.wait_exit(seconds(60));
    std::filesystem::remove_all(home);
    if (r.contains("error")) {
      std::fprintf(stderr, "page error in %s: %s\n", program.c_str(), r["error"].get<std::string>().c_str());
      std::exit(1);
    }
    Result result;
    for (const Run& run : runs_) {
      const Json& j = r[run.name];
      auto q = query("?" + run.query);
      Measured m;
      m.mb = j["bytes"].get<double>() / 1e6;
      m.ms = j["ms"].get<double>();
      m.events = q["n"];
      m.pieces = j["pieces"].get<double>();
      m.cpu_ms = cpu_at["end " + run.name] - cpu_at["begin " + run.name];
      for (const auto& [name, ms] : cpu_by_name["end " + run.name])
        m.cpu_split[name] = ms - cpu_by_name["begin " + run.name][name];
      if (std::abs(j["bytes"].get<double>() - double(q["n"]) * q["size"]) > 0.5) {
        std::fprintf(stderr, "%s: the page got %.0f bytes of %d\n", run.name.c_str(), j["bytes"].get<double>(),
                     q["n"] * q["size"]);
        std::exit(1);
      }
      result.runs[run.name] = m;
    }
    result.half_rtt_ms = half_rtt;
    return result;
  }

 private:
  std::vector<Run> runs_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  veyra::bench::ensure_display(argc, argv);
  const int bulk_mb = argc > 1 ? std::atoi(argv[1]) : 24;
  const int small_n = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const int bulk_n = bulk_mb * 1000 * 1000 / 16384;
  Bench bench({
      {"warm-up", "n=200&size=1024"},
      {"16 KB", "n=" + std::to_string(bulk_n) + "&size=16384"},
      {"150 B unpaced", "n=" + std::to_string(small_n) + "&size=150"},
      {"150 B paced", "n=1000&size=150&pace_us=2000"},
      {"150 B one at a time", "n=300&size=150&ack=1"},
  });
  const std::string host = veyra::bench::program("VEYRA_BENCH_HOST", VEYRA_HOST_BIN);
  std::printf("floor: %s (fetch + stream reader)\nhost:  %s (stream_fetch events)\n", VEYRA_BARE_BIN, host.c_str());
  // Rounds alternate between the two so that a busy machine weighs on both alike.
  std::vector<Result> floor, bridge;
  for (int i = 0; i < rounds; ++i) {
    floor.push_back(bench.measure(VEYRA_BARE_BIN, false));
    bridge.push_back(bench.measure(host, true));
  }

  std::printf("\nmedians of %d rounds; ratio = host / floor\n", rounds);
  std::printf("%-22s %-16s %12s %12s %8s\n", "stream", "figure", "floor", "host", "ratio");
  auto row = [](const char* run, const char* figure, double f, double h, const char* note) {
    std::printf("%-22s %-16s %12.2f %12.2f %8.2f  (%s)\n", run, figure, f, h, f > 0 ? h / f : 0.0, note);
  };
  auto med = [](const std::vector<Result>& results, const char* run, double (Measured::*figure)() const) {
    std::vector<double> v;
    for (const Result& r : results) v.push_back((r.runs.at(run).*figure)());
    return percentile(v, 0.5);
  };
  for (const char* name : {"16 KB", "150 B unpaced", "150 B paced"}) {
    row(name, "MB/s", med(floor, name, &Measured::mb_s), med(bridge, name, &Measured::mb_s), "higher is better");
    row(name, "events/s", med(floor, name, &Measured::events_s), med(bridge, name, &Measured::events_s),
        "higher is better");
    row(name, "CPU ms per MB", med(floor, name, &Measured::cpu_ms_per_mb), med(bridge, name, &Measured::cpu_ms_per_mb),
        "lower is better");
    row(name, "pieces seen", med(floor, name, &Measured::piece_count), med(bridge, name, &Measured::piece_count),
        "reads the page got");
  }
  // Where the bulk run's CPU goes, per MB (last round).
  for (const auto* results : {&floor, &bridge}) {
    const Measured& m = results->back().runs.at("16 KB");
    std::printf("16 KB CPU ms per MB by process (%s):", results == &floor ? "floor" : "host");
    for (const auto& [name, ms] : m.cpu_split) std::printf(" %s %.1f", name.c_str(), ms / m.mb);
    std::printf("\n");
  }
  auto delays = [](const std::vector<Result>& results) {
    std::vector<double> all;
    for (const Result& r : results) all.insert(all.end(), r.half_rtt_ms.begin(), r.half_rtt_ms.end());
    return all;
  };
  const auto fd = delays(floor), hd = delays(bridge);
  row("150 B one at a time", "delay median ms", percentile(fd, 0.5), percentile(hd, 0.5),
      "half a round trip; lower is better");
  row("150 B one at a time", "delay p90 ms", percentile(fd, 0.9), percentile(hd, 0.9),
      "half a round trip; lower is better");
  return 0;
}
