/*
 * Checks an update endpoint for a manifest. When the manifest names a newer version, it downloads
 * the package, verifies its signature against the build's public key and replaces the installed
 * executable with one rename. check_now and install_now share fetch_manifest, so an install always
 * fetches the manifest again, and every stage is reported through status() to the listener. check
 * and install run their work on detached threads and call done there; install_mutex_ keeps two
 * installs from overlapping.
 */
#include "veyra/host/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "veyra/host/config.hpp"
#include "veyra/host/semver.hpp"
#include "veyra/log.hpp"
#include "veyra/text.hpp"

namespace veyra::host {
namespace {

// status stays 0 when no response arrived.
struct HttpResult {
  long status = 0;
  std::string body;
};

// The curl write callback; returning a count other than size * n makes curl abort the transfer
// with a write error.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * n > (512u << 20)) return 0;  // refuse absurd sizes
  out->append(data, size * n);
  return size * n;
}

// Only transport failures are errors here; any HTTP status, including 404, comes back in status
// for the caller to judge.
Expected<HttpResult> http_get(const std::string& url) {
  CURL* e = curl_easy_init();
  if (!e) return make_error("cannot create an HTTP client");
  HttpResult r;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // NOSIGNAL keeps curl from using signals, since this runs on worker threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  // Both the first request and any redirect may use only HTTP or HTTPS, and at most five redirects
  // are followed.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  // 30 seconds to connect and 20 minutes for the whole transfer.
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 1200L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r.body);
  const CURLcode rc = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(e);
  // The error buffer is preferred because it holds curl's detailed message; when it is empty, the
  // generic text for the code is used.
  if (rc != CURLE_OK) return make_error(error[0] ? error : curl_easy_strerror(rc));
  return r;
}

std::string replace(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

// The key or signature file text, decoding the Base64 form.
std::string file_text(const std::string& given) {
  // Accepts a key or signature either as the text file itself, recognised by its 'untrusted
  // comment:' line, or as that whole file Base64-encoded. Text that is neither is returned
  // unchanged and fails parsing later.
  if (given.find("untrusted comment:") != std::string::npos) return given;
  std::string decoded;
  if (base64_decode(given, decoded)) return decoded;
  return given;
}

// Blank lines are dropped, so the line indexes used in verify_minisign count only non-empty lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Example: the id bytes 0x01 0xAB give 'AB01', with the last byte first.
std::string hex_id(std::string_view id) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = id.size(); i-- > 0;) {  // key ids read little-endian
    out += kHex[static_cast<unsigned char>(id[i]) >> 4];
    out += kHex[static_cast<unsigned char>(id[i]) & 15];
  }
  return out;
}

}  // namespace

// The key's second line decodes to the two algorithm bytes 'Ed', eight key-id bytes and, from
// offset 10, the public key. The signature file needs four lines: index 1 holds the 74-byte
// signature (algorithm, key id, then 64 signature bytes), index 2 the comment line, and index 3 a
// 64-byte global signature.
Status verify_minisign(const std::string& public_key, const std::string& signature, std::string_view message) {
  const auto key_lines = lines_of(file_text(public_key));
  std::string key;
  if (key_lines.size() < 2 || !base64_decode(key_lines[1], key) || key.size() != 42 || key.substr(0, 2) != "Ed")
    return make_error("the update public key is not valid");
  const auto sig_lines = lines_of(file_text(signature));
  std::string sig, global;
  if (sig_lines.size() < 4 || !base64_decode(sig_lines[1], sig) || sig.size() != 74 ||
      !sig_lines[2].starts_with("trusted comment: ") || !base64_decode(sig_lines[3], global) || global.size() != 64)
    return make_error("the update signature is not valid");
  const std::string alg = sig.substr(0, 2);
  if (alg != "Ed" && alg != "ED") return make_error("the update signature uses an unknown algorithm");
  // The key ids must agree before any signature check, so a package signed with another key is
  // reported as such, with both ids.
  if (sig.substr(2, 8) != key.substr(2, 8))
    return make_error("the update was signed with another key (key id " + hex_id(sig.substr(2, 8)) + ", expected " +
                      hex_id(key.substr(2, 8)) + ")");
  const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  int bad;
  // 'ED' signs the 64-byte BLAKE2b hash of the package produced by crypto_generichash with
  // BYTES_MAX; 'Ed' signs the package bytes directly.
  if (alg == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, pk);
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                      pk);
  }
  if (bad) return make_error("the update signature does not match the package");
  // The global signature covers the 64 signature bytes followed by the comment text after its
  // prefix, so the comment cannot change without the check failing.
  const std::string trusted = sig.substr(10, 64) + sig_lines[2].substr(std::strlen("trusted comment: "));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(), pk))
    return make_error("the update signature's trusted comment does not match");
  return {};
}

// Writes the new bytes next to the target and renames them over it, so the target is always either
// the old file or the complete new one.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  // The temporary file sits in the target's directory, so the rename stays within one file system;
  // the process id keeps the names of concurrent processes apart.
  const std::filesystem::path temp = target.string() + ".update-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return make_error(std::string("cannot write the update: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried, and short writes continue from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return make_error("cannot write the update: failed to write whole buffer");
    }
    done += size_t(n);
  }
  ::fchmod(fd, 0755);
  // The mode is set again with fchmod because open's 0755 is reduced by the umask; fsync makes the
  // bytes durable before the rename makes them visible.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is unlinked and the target is left unchanged.
  if (!synced || ::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return make_error("cannot install the update: " + why);
  }
  return {};
}

Updater::Updater(UpdaterConfig config, UpdateStatusListener listener)
    : config_(std::move(config)), listener_(std::move(listener)) {}

// Fills the placeholders of kEndpointPath from the config and prepends the origin with its
// trailing slashes removed, so an origin that ends in '/' does not double the slash.
std::string Updater::endpoint_url() const {
  std::string path(kEndpointPath);
  path = replace(path, "{{target}}", config_.target);
  path = replace(path, "{{arch}}", config_.arch);
  path = replace(path, "{{current_version}}", config_.current_version);
  std::string origin = config_.endpoint_origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + path;
}

void Updater::status(const std::string& s, const std::string& error) {
  if (s == "ERROR") log_line("Updater", "error: " + error);
  if (listener_) listener_(s, error);
}

// An empty optional means no update: either the server answered 204, or the manifest version is
// not newer than the running one. Anything else that cannot be used is an error.
Expected<std::optional<UpdateManifest>> Updater::fetch_manifest() {
  if (config_.public_key.empty())
    return make_error("this build has no update public key configured; updates cannot be verified");
  if (config_.endpoint_origin.empty()) return make_error("this build has no update endpoint configured");
  auto r = http_get(endpoint_url());
  if (!r) return make_error("cannot reach the update server: " + r.error().message);
  if (r->status == 204) return std::optional<UpdateManifest>();
  if (r->status != 200) return make_error("the update server answered " + std::to_string(r->status));
  // Parsing with exceptions off yields a discarded value on bad JSON, which then fails the
  // is_object check.
  const Json j = Json::parse(r->body, nullptr, false);
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string())
    return make_error("the update server's answer is not a valid update manifest");
  UpdateManifest m;
  m.version = j["version"].get<std::string>();
  auto text = [](const Json& o, const char* k) {
    return o.is_object() && o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
  };
  m.body = text(j, "notes");
  m.date = text(j, "pub_date");
  m.url = text(j, "url");
  m.signature = text(j, "signature");
  const std::string platform_key = config_.target + "-" + config_.arch;
  // A platforms entry keyed '<target>-<arch>' replaces the top-level url and signature, even when
  // that entry lacks them and they become empty.
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(platform_key)) {
    m.url = text(j["platforms"][platform_key], "url");
    m.signature = text(j["platforms"][platform_key], "signature");
  }
  const auto remote = SemVer::parse(m.version);
  const auto local = SemVer::parse(config_.current_version);
  if (!remote || !local) return make_error("invalid version in the update manifest: " + m.version);
  // Equal versions count as up to date; url and signature are required only once the remote
  // version is known to be newer.
  if (SemVer::compare(*remote, *local) <= 0) return std::optional<UpdateManifest>();
  if (m.url.empty() || m.signature.empty())
    return make_error("the update manifest names no package for " + platform_key);
  return std::optional<UpdateManifest>(std::move(m));
}

// The result holds shouldUpdate, plus a manifest with version, body and date when an update
// exists. Errors report ERROR and no update reports UPTODATE; an available update reports no
// status.
Expected<Json> Updater::check_now() {
  auto m = fetch_manifest();
  if (!m) {
    status("ERROR", m.error().message);
    return m.error();
  }
  Json r;
  r["shouldUpdate"] = m->has_value();
  if (*m) {
    r["manifest"] = Json{{"version", (*m)->version}, {"body", (*m)->body}, {"date", (*m)->date}};
  } else {
    status("UPTODATE");
  }
  return r;
}

Status Updater::install_now() {
  // Serialises installs, so two downloads never race on the same temporary file and target.
  std::lock_guard lock(install_mutex_);
  auto fail = [this](const std::string& why) -> Status {
    status("ERROR", why);
    return make_error(why);
  };
  auto m = fetch_manifest();
  if (!m) return fail(m.error().message);
  if (!*m) {
    status("UPTODATE");
    return make_error("no newer version is available");
  }
  // On success the statuses come in the order PENDING, DOWNLOADED, DONE; any failure after the
  // fetch reports ERROR through fail.
  status("PENDING");
  auto package = http_get((*m)->url);
  if (!package) return fail("cannot download the update: " + package.error().message);
  if (package->status != 200) return fail("the update download answered " + std::to_string(package->status));
  status("DOWNLOADED");
  // The signature is checked against the downloaded bytes before anything touches the install
  // path.
  if (auto v = verify_minisign(config_.public_key, (*m)->signature, package->body); !v) return fail(v.error().message);
  if (config_.install_path.empty()) return fail("the installed executable is unknown");
  if (auto s = replace_file_atomically(config_.install_path, package->body); !s) return fail(s.error().message);
  log_line("Updater", "installed version " + (*m)->version);
  status("DONE");
  return {};
}

// The thread captures this, so the Updater has to outlive it; done runs on that thread, not the
// caller's.
void Updater::check(std::function<void(Expected<Json>)> done) {
  std::thread([this, done = std::move(done)] { done(check_now()); }).detach();
}

// On success done receives a JSON null; on failure it receives the error.
void Updater::install(std::function<void(Expected<Json>)> done) {
  std::thread([this, done = std::move(done)] {
    auto s = install_now();
    if (!s) return done(s.error());
    done(Json(nullptr));
  }).detach();
}

}  // namespace veyra::host
