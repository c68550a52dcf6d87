/*
 * Runs HTTP requests for the page on background threads and streams each response back as events.
 * fetch checks the JSON arguments, builds a curl easy handle wrapped in a Transfer, and hands it
 * round-robin to one of the Workers, each of which drives its own curl multi handle on its own
 * thread. The reply callback gets status and headers once, from the header or body callback or at
 * completion; body pieces go to the EventSink as chunk events, and finishing a transfer sends one
 * end event. A request that fails before any response is answered with status 599, one chunk
 * holding the error text, then the end event; bad arguments only get an error reply, with no
 * events.
 */
#include "veyra/stream/stream_fetch.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "veyra/log.hpp"
#include "veyra/text.hpp"

namespace veyra::stream {
namespace {

// Token characters of HTTP field names and methods: letters, digits and the listed punctuation;
// every other byte, including space, colon and non-ASCII, is refused.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Makes curl's process-wide initialisation run once, however many StreamFetchers are built.
std::once_flag g_curl_init;

// The URL as a browser's parser reads it: tabs and line breaks dropped,
// surrounding spaces and controls trimmed, and bytes that may not appear in a
// path, query or fragment (spaces, controls, quotes, angle brackets, backticks,
// non-ASCII) percent-encoded there. Text that is already valid stays as it is.
std::string normalize_url(std::string_view url) {
  std::string s;
  s.reserve(url.size());
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  // Bytes up to 0x20 count as trimmable, so leading and trailing spaces and control characters go;
  // DEL and non-ASCII bytes stay, since the cast makes them compare above 0x20.
  const auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && is_trimmed(s.back())) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && is_trimmed(s[lead])) ++lead;
  s.erase(0, lead);
  // Without a scheme separator there is no authority to skip, so the trimmed text is returned
  // without any encoding.
  const size_t authority = s.find("://");
  if (authority == std::string::npos) return s;
  const size_t rest = s.find_first_of("/?#", authority + 3);
  if (rest == std::string::npos) return s;
  std::string out = s.substr(0, rest);
  static const char* kHex = "0123456789ABCDEF";
  for (size_t i = rest; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One request in flight.
struct Transfer {
  uint32_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::shared_ptr<EventSink> sink;
  FetchReply reply;  // empty once answered
  // Points at the fetcher's observer, which is told the size of each body piece before that piece
  // is emitted.
  const ReadObserver* observer = nullptr;
  // Set once the reply has been sent, so neither answer_head nor answer_error answers twice, and
  // finish can tell whether the response began.
  bool head_answered = false;
  // Whether the current header block carried a Location header; reset at each new status line.
  bool saw_location = false;
  // Headers of the latest response only: lower-case names, trimmed values, the last of duplicate
  // names wins.
  std::map<std::string, std::string> response_headers;
  // curl writes its detailed message here through CURLOPT_ERRORBUFFER; a leading zero means none,
  // so error_text falls back to curl's generic text for the code.
  char error[CURL_ERROR_SIZE] = {0};

  // Frees the easy handle and header list; Worker removes the handle from its multi handle before
  // destroying the Transfer, both in run and in its destructor.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  // Replies with the status of the response curl is on now and the headers gathered for it; the
  // status text is 'OK' whatever the code. std::exchange empties reply before calling it, so a
  // later call finds nothing to answer.
  void answer_head() {
    if (head_answered) return;
    head_answered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    Json h = Json::object();
    for (auto& [k, v] : response_headers) h[k] = v;
    Json r;
    r["request_id"] = id;
    r["status"] = code;
    r["status_text"] = "OK";
    r["headers"] = std::move(h);
    if (reply) std::exchange(reply, nullptr)(std::move(r));
  }

  // A failed send is only logged; the transfer goes on.
  void emit_chunk(std::string_view bytes) {
    if (auto s = sink->emit_chunk(id, bytes); !s) log_raw("Failed to emit chunk payload: " + s.error().message + "\n");
  }
  void emit_end() {
    if (auto s = sink->emit(kEventName, end_payload(id)); !s)
      log_raw("Failed to emit end payload: " + s.error().message + "\n");
  }

  // The request could not be sent: one chunk with the error text, then the end.
  void answer_error(const std::string& cause) {
    // Marks the head answered before replying so finish does not answer again; the order is reply,
    // one chunk carrying the text, then the end event.
    const std::string text = cause.empty() ? "Unknown error occurred" : cause;
    log_raw("Error response: " + text + "\n");
    Json r;
    r["request_id"] = id;
    r["status"] = 599;
    r["status_text"] = "Error";
    r["headers"] = Json::object();
    head_answered = true;
    if (reply) std::exchange(reply, nullptr)(std::move(r));
    emit_chunk(text);
    emit_end();
  }

  std::string error_text(CURLcode rc) const {
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
  }

  // curl calls this once per header line, status lines and the blank line closing each block
  // included, across every response of the transfer, interim 1xx and followed redirects too.
  // Returning len tells curl the bytes were taken; any other count aborts the transfer.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    // A new status line starts a new response, so the headers and Location flag of the one before
    // are dropped.
    if (line.starts_with("HTTP/")) {
      t->response_headers.clear();
      t->saw_location = false;
      return len;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {  // end of one header block
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      // A redirect is answered by where it leads. One past the hop limit
      // fails the transfer, so it takes the could-not-be-sent path; one that
      // curl does not follow after all is answered by its body or its end.
      const bool redirect = code >= 300 && code < 400 && code != 304 && t->saw_location;
      if (!interim && !redirect) t->answer_head();
      return len;
    }
    const size_t colon = line.find(':');
    // Lines with no colon, or one at the very start, carry no name and are skipped.
    if (colon == std::string_view::npos || colon == 0) return len;  // not a header line
    std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Names are lower-cased before being stored, so 'X-Answer: 42' is reported as 'x-answer'.
    if (name == "location") t->saw_location = true;
    t->response_headers.insert_or_assign(utf8_lossy(name), utf8_lossy(value));
    return len;
  }

  // The first body piece answers the head if the header callback has not; then the observer hears
  // its size and it goes out as one chunk event. One curl read is one chunk, so piece sizes follow
  // the network and the 64 KiB buffer.
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->answer_head();
    if (t->observer && *t->observer) (*t->observer)(t->id, len);
    t->emit_chunk(std::string_view(data, len));
    return len;
  }
};

}  // namespace

// Default chunk path: serialises the bytes into a JSON payload and sends it as an ordinary event
// under kEventName.
Status EventSink::emit_chunk(uint32_t request_id, std::string_view bytes) {
  return emit(kEventName, chunk_payload(request_id, bytes));
}

// A header name is a non-empty run of token characters; the empty name is refused.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_tchar(c)) return false;
  return true;
}

// Values may hold tab, bytes 32 to 126 and bytes from 128 up; other control bytes, CR and LF among
// them, and DEL are refused, so a value cannot start a new header line.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) return false;
  return true;
}

bool is_method_token(std::string_view method) { return is_header_name(method); }

// Writes each byte as a decimal number without leading zeros into a JSON array. Bytes 0x00 and
// 0xFF for id 3 give {"request_id":3,"chunk":[0,255]}. The reserve allows four characters per
// byte, the most one takes ('255,').
std::string chunk_payload(uint32_t request_id, std::string_view bytes) {
  std::string out;
  out.reserve(32 + bytes.size() * 4);
  out += "{\"request_id\":";
  out += std::to_string(request_id);
  out += ",\"chunk\":[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned v = static_cast<unsigned char>(bytes[i]);
    if (i) out += ',';
    if (v >= 100) out += static_cast<char>('0' + v / 100);
    if (v >= 10) out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
  }
  out += "]}";
  return out;
}

// The end event: status 0 after the last chunk of a request, whatever the HTTP status was.
std::string end_payload(uint32_t request_id) {
  return "{\"request_id\":" + std::to_string(request_id) + ",\"status\":0}";
}

// A network thread driving many transfers on one curl multi handle.
struct StreamFetcher::Worker {
  CURLM* multi = nullptr;
  std::mutex mutex;
  // Transfers submitted from other threads, guarded by mutex and taken by run in one swap.
  std::deque<std::unique_ptr<Transfer>> incoming;
  // Transfers added to the multi handle, keyed by easy handle so a completion message finds its
  // Transfer; used by the worker thread, and by the destructor only after join.
  std::map<CURL*, std::unique_ptr<Transfer>> active;
  bool stopping = false;
  std::thread thread;

  // The thread starts last, after multi exists, since run uses it at once.
  Worker() {
    multi = curl_multi_init();
    thread = std::thread([this] { run(); });
  }
  // Sets stopping under the lock and wakes the poll so run returns at its next check; after join,
  // transfers still active are removed from the multi handle and destroyed here.
  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
    active.clear();
    curl_multi_cleanup(multi);
  }

  // Callable from any thread: queues under the lock, then wakes the worker out of curl_multi_poll
  // so the transfer starts without waiting out the one-second poll.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      incoming.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  // Each round takes new transfers, lets curl do the work that is ready, finishes every completed
  // transfer, then sleeps in curl_multi_poll until socket activity, a wakeup or one second passes.
  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        fresh.swap(incoming);
      }
      for (auto& t : fresh) {
        CURL* easy = t->easy;
        // A handle the multi handle refuses is answered through answer_error, and its Transfer is
        // dropped with the deque.
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
          t->answer_error("failed to start request");
          continue;
        }
        active.emplace(easy, std::move(t));
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode rc = msg->data.result;
        // The handle leaves the multi handle first, and ownership moves out of active before
        // finish, so finish works on a transfer no longer tracked and destroys it at the end of
        // the iteration.
        curl_multi_remove_handle(multi, easy);
        auto it = active.find(easy);
        if (it == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        finish(*t, rc);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // Closes out a completed transfer. Success with no answer yet, such as a redirect curl stops on
  // with no body, answers here. Failure before any answer takes the 599 path, which sends its own
  // end event. Failure after the head was sent is only logged and the end event still follows, so
  // each path sends one end event.
  static void finish(Transfer& t, CURLcode rc) {
    if (!t.head_answered) {
      if (rc == CURLE_OK) {
        t.answer_head();
      } else {
        t.answer_error(t.error_text(rc));
        return;
      }
    } else if (rc != CURLE_OK) {
      log_raw("Error chunk: " + t.error_text(rc) + "\n");
    }
    t.emit_end();
  }
};

// Workers start their threads at once; zero is raised to one so the modulo in fetch never divides
// by zero.
StreamFetcher::StreamFetcher(unsigned workers, FetchLimits limits) : limits_(limits) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
}

StreamFetcher::~StreamFetcher() = default;

// Checks arguments in order: method and url must be texts, headers an object of valid texts, body
// an array of integers 0..255, and the method a token. Any failure answers reply at once with an
// error and sends no events; on success reply is answered later from a worker thread. The id is
// taken first, so a rejected call still uses one up.
void StreamFetcher::fetch(const Json& args, std::shared_ptr<EventSink> sink, FetchReply reply) {
  const uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);

  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  const auto invalid = [&](std::string_view key, std::string_view why) {
    reply(make_error("invalid args `" + std::string(key) + "` for command `stream_fetch`: " + std::string(why)));
  };
  auto method = text_arg("method");
  if (!method) return invalid("method", "expected a text");
  auto url = text_arg("url");
  if (!url) return invalid("url", "expected a text");

  // Header map: names are case-insensitive, the last of a pair wins.
  std::map<std::string, std::pair<std::string, std::string>> headers;
  if (args.contains("headers") && !args["headers"].is_null()) {
    if (!args["headers"].is_object()) return invalid("headers", "expected an object of texts");
    for (auto& [name, value] : args["headers"].items()) {
      if (!value.is_string()) return invalid("headers", "expected an object of texts");
      const std::string v = value.get<std::string>();
      if (!is_header_name(name))
        return reply(make_error("failed to parse header: invalid HTTP header name: " + utf8_lossy(name)));
      if (!is_header_value(v))
        return reply(make_error("failed to parse header: invalid HTTP header value for " + name));
      // Keyed by lower-case name, so 'X-A' followed by 'x-a' keeps only the second, sent with its
      // own spelling.
      headers.insert_or_assign(ascii_lower(name), std::make_pair(name, v));
    }
  }
  std::string body;
  if (args.contains("body") && !args["body"].is_null()) {
    if (!args["body"].is_array()) return invalid("body", "expected an array of byte values");
    body.reserve(args["body"].size());
    for (const Json& b : args["body"]) {
      // Every element must be an integer in 0..255; a single 256 or -1 rejects the whole body.
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
        return invalid("body", "expected an array of byte values");
      body += static_cast<char>(b.get<int>());
    }
  }

  // The method is checked after the other arguments, so a call with both a bad method and a bad
  // body reports the body.
  if (!is_method_token(*method)) return reply(make_error("failed to parse method: invalid HTTP method"));

  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->sink = std::move(sink);
  t->observer = &observer_;
  t->easy = curl_easy_init();
  if (!t->easy) return reply(make_error("failed to generate client: cannot create an HTTP client"));

  *url = normalize_url(*url);
  CURLU* parsed = curl_url();
  const CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url->c_str(), 0);
  curl_url_cleanup(parsed);
  if (uc != CURLUE_OK) return reply(make_error(std::string("failed to parse url: ") + curl_url_strerror(uc)));

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, url->c_str());
  // NOSIGNAL keeps curl from using signals for timeouts, which the several worker threads need.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  // Only http and https, both for the first request and for every redirect it follows.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, limits_.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits_.connect_timeout_s);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, limits_.total_timeout_s);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);  // a fresh client per request
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  // Response headers of a proxy CONNECT are not passed to on_header, so they never reach the
  // reply.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  // The raw Transfer pointer is the callback argument; the Transfer stays in the worker's active
  // map until its handle has been removed.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // A body piece is what one read returns; a larger buffer lets a fast bulk
  // body come in fewer, larger pieces while a slow stream's pieces still
  // leave the moment they arrive.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);

  // POST, PUT and PATCH carry the body, which COPYPOSTFIELDS copies into curl so the local string
  // may go out of scope. PUT and PATCH keep curl's POST mode with the method name replaced, HEAD
  // asks for no body, and any other method but GET is sent by name with no body.
  const bool with_body = *method == "POST" || *method == "PUT" || *method == "PATCH";
  if (*method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (with_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method->c_str());
  } else if (*method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (*method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method->c_str());
  }

  // Every header is sent as given; curl adds no content type or expectation
  // of its own.
  for (auto& [lower, entry] : headers) {
    const auto& [name, value] = entry;
    // 'name;' is curl's way to send a header with an empty value; 'name:' with nothing after it
    // would remove the header instead.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->headers = curl_slist_append(t->headers, line.c_str());
  }
  // An empty 'Content-Type:' stops curl adding its default form type to a body the caller gave no
  // type for; an empty 'Expect:' likewise stops the 100-continue header.
  if (with_body && !headers.contains("content-type")) t->headers = curl_slist_append(t->headers, "Content-Type:");
  if (!headers.contains("expect")) t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  // The reply is moved into the Transfer only after every early return, so each path above answers
  // it exactly once.
  t->reply = std::move(reply);
  // Round-robin: the n-th transfer that gets this far goes to worker n mod the worker count, and
  // from here on belongs to that worker's thread.
  workers_[next_worker_.fetch_add(1) % workers_.size()]->submit(std::move(t));
}

}  // namespace veyra::stream
