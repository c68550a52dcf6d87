/*
 * Encrypts and decrypts strings with one secret key that is created on first use and kept either
 * in the keyring or in a key file. key() finds or creates that key once, caches it under mutex_
 * and records in source_ where it came from. seal() and open() call key() on every use, so the
 * first seal or open may be the call that touches the keyring or the disk. A sealed text is Base64
 * of a random nonce followed by the libsodium secretbox output, which is the MAC and then the
 * ciphertext.
 */
#include "veyra/host/secrets.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "veyra/log.hpp"
#include "veyra/text.hpp"

namespace veyra::host {
namespace {

// Returns a fresh random secretbox key as Base64 text; the raw bytes are wiped from the stack once
// they are encoded.
std::string new_key_text() {
  unsigned char key[crypto_secretbox_KEYBYTES];
  crypto_secretbox_keygen(key);
  std::string text = base64_encode(std::string_view(reinterpret_cast<char*>(key), sizeof key));
  sodium_memzero(key, sizeof key);
  return text;
}

// Accepts only text that decodes to exactly crypto_secretbox_KEYBYTES bytes, so a truncated or
// padded key is reported as damaged rather than used.
bool decode_key(const std::string& text, std::string& key) {
  std::string trimmed = text;
  // Trailing newlines, carriage returns and spaces are dropped first, so a key file that ends in a
  // line break still decodes.
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.pop_back();
  return base64_decode(trimmed, key) && key.size() == crypto_secretbox_KEYBYTES;
}

// Three outcomes: the file's bytes, an empty optional when the file does not exist, or an error
// when it exists but cannot be opened. An existing empty file yields an empty string, which
// decode_key then rejects.
Expected<std::optional<std::string>> read_key_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(path)) return std::optional<std::string>();
    return make_error("cannot read the key file");
  }
  return std::optional<std::string>(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Created exclusively, readable and writable by the user only.
Status create_key_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return make_error(ec.message());
  // open's mode is filtered by the umask, so the fchmod that follows sets exactly 0600. O_EXCL
  // makes this call fail when the file already exists, which key() uses to notice that another
  // process created it first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(std::strerror(errno));
  ::fchmod(fd, 0600);
  const ssize_t n = ::write(fd, text.data(), text.size());
  // The key counts as written only if one write sent every byte and fsync succeeded.
  const bool ok = n == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    // A partly written file is removed, so a later run does not read it back and report the key
    // file as damaged.
    std::filesystem::remove(path, ec);
    return make_error("cannot write the key file");
  }
  return {};
}

}  // namespace

SecretKeeper::SecretKeeper(std::filesystem::path key_file, Keyring* keyring)
    : key_file_(std::move(key_file)), keyring_(keyring) {}

std::string SecretKeeper::key_source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

// Lookup order: the cached key; with no key file path, the keyring alone; otherwise an existing
// key file, then a key already in the keyring, then a new key stored in the keyring, and last a
// new key file. In the file mode, a damaged keyring key or a failed keyring store falls through to
// the key file instead of failing.
Expected<std::string> SecretKeeper::key() {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  std::string key;
  if (key_file_.empty()) {
    // No configuration folder: the keyring is the only safe place for the key.
    if (!keyring_) return make_error("no keyring and no configuration folder to keep the secrets key in");
    auto stored = keyring_->lookup();
    if (!stored)
      return make_error("no keyring answered (" + stored.error().message +
                        ") and there is no configuration folder to keep the secrets key in");
    if (*stored) {
      if (!decode_key(**stored, key)) return make_error("the keyring's secrets key is damaged");
    } else {
      const std::string text = new_key_text();
      if (auto s = keyring_->store(text); !s) return make_error("cannot store the secrets key: " + s.error().message);
      // The text just stored is decoded into key, so the cache holds raw key bytes rather than
      // Base64.
      decode_key(text, key);
    }
    source_ = "keyring";
    return *(key_ = key);
  }
  // A key file from an earlier run stays in use.
  auto existing = read_key_file(key_file_);
  // A key file that exists but cannot be read is an error; it is never replaced with a new key.
  if (!existing) return existing.error();
  if (*existing) {
    if (!decode_key(**existing, key)) return make_error("the key file is damaged");
    source_ = "file";
    return *(key_ = key);
  }
  if (keyring_) {
    auto stored = keyring_->lookup();
    if (stored) {
      if (*stored && decode_key(**stored, key)) {
        source_ = "keyring";
        return *(key_ = key);
      }
      if (!*stored) {
        const std::string text = new_key_text();
        if (auto s = keyring_->store(text); s && decode_key(text, key)) {
          source_ = "keyring";
          return *(key_ = key);
        }
      }
    } else {
      // When no keyring answers at all, the key goes to a file instead of failing.
      log_line("Secrets", "no keyring answered (" + stored.error().message + "); using a key file");
    }
  }
  const std::string text = new_key_text();
  // If creation fails, for example because another process won the O_EXCL race, the file is read
  // back and its key used; the creation error is reported only when that key cannot be read or
  // decoded.
  if (auto s = create_key_file(key_file_, text); !s) {
    // Another process may have created it meanwhile.
    auto again = read_key_file(key_file_);
    if (!again || !*again || !decode_key(**again, key))
      return make_error("cannot create the key file: " + s.error().message);
  } else {
    decode_key(text, key);
  }
  source_ = "file";
  return *(key_ = key);
}

Expected<std::string> SecretKeeper::seal(const std::string& plain) {
  auto k = key();
  if (!k) return k.error();
  // Layout: NONCEBYTES of nonce, MACBYTES of tag, then ciphertext as long as the plain text. With
  // libsodium's 24-byte nonce and 16-byte MAC, a 5-byte plain text gives 45 bytes before Base64.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A new random nonce for every seal, so sealing the same text twice gives different output.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(k->data()));
  return base64_encode(out);
}

Expected<std::string> SecretKeeper::open(const std::string& sealed) {
  auto k = key();
  if (!k) return k.error();
  std::string raw;
  // The minimum length check keeps the size subtraction below from wrapping on short input.
  if (!base64_decode(sealed, raw) || raw.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return make_error("the sealed text is not valid");
  const auto* nonce = reinterpret_cast<const unsigned char*>(raw.data());
  std::string plain(raw.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // open_easy checks the MAC before producing plain text; a wrong key or any changed byte gives a
  // non-zero result.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 raw.size() - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(k->data())) != 0)
    return make_error("the sealed text cannot be opened with this key");
  return plain;
}

}  // namespace veyra::host
