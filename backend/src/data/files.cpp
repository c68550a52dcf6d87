/*
 * Stores uploaded files as plain files in one folder: either <data dir>/uploads or a configured
 * shared folder, chosen by open_file_store. Both stores write through write_whole (temporary file,
 * full write, fsync, rename) and read through read_file after a name check. DataFolderFiles
 * creates its folder on each put. SharedFolderFiles demands an existing, writable folder when it
 * is opened.
 */
#include "data/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace veyra::data {

namespace fs = std::filesystem;

namespace {

// Rejects empty, ".", "..", any '/' and any NUL byte, so dir / name always names an entry directly
// inside dir.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A missing or unreadable file gives nothing; otherwise the whole file is read into memory.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and renames it into
// place, so that a reader sees the whole file or none.
void write_whole(const fs::path& dir, const std::string& name, std::string_view bytes) {
  // The process id together with this counter keeps temporary names distinct across threads and
  // across processes that share the folder. The leading dot and ".part" keep them apart from
  // stored names.
  static std::atomic<unsigned> counter{0};
  if (!plain_name(name)) throw std::runtime_error("bad file name");
  const fs::path tmp = dir / ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".part");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string());
  size_t off = 0;
  while (off < bytes.size()) {
    auto n = ::write(fd, bytes.data() + off, bytes.size() - off);
    // write() may store fewer bytes than asked, so the loop resumes at off. A zero or negative
    // result removes the temporary file before throwing.
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp.string());
    }
    off += static_cast<size_t>(n);
  }
  // fsync comes before the rename, so the renamed file's contents are already on disk. If fsync or
  // the rename fails, only the temporary file is removed, and any earlier file under that name
  // stays as it was.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  std::error_code ec;
  if (synced) fs::rename(tmp, dir / name, ec);
  if (!synced || ec) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot store " + (dir / name).string());
  }
}

}  // namespace

// Example: data_dir "/var/veyra" gives "/var/veyra/uploads".
DataFolderFiles::DataFolderFiles(std::string data_dir) : dir_((fs::path(data_dir) / "uploads").string()) {}

void DataFolderFiles::put(const std::string& name, std::string_view bytes) {
  // Run on every put, so a folder removed while running is made again. Without an error_code it
  // throws std::filesystem::filesystem_error on failure.
  fs::create_directories(dir_);
  write_whole(dir_, name, bytes);
}

std::optional<std::string> DataFolderFiles::get(const std::string& name) const {
  if (!plain_name(name)) return std::nullopt;
  return read_file(fs::path(dir_) / name);
}

std::string DataFolderFiles::describe() const { return dir_; }

// Checked once, when the store is opened, so a missing or read-only folder stops startup instead
// of failing on the first upload.
SharedFolderFiles::SharedFolderFiles(std::string dir) : dir_(std::move(dir)) {
  std::error_code ec;
  if (!fs::is_directory(dir_, ec) || ::access(dir_.c_str(), W_OK) != 0)
    throw std::runtime_error("upload folder is not a writable directory: " + dir_);
}

void SharedFolderFiles::put(const std::string& name, std::string_view bytes) { write_whole(dir_, name, bytes); }

std::optional<std::string> SharedFolderFiles::get(const std::string& name) const {
  if (!plain_name(name)) return std::nullopt;
  return read_file(fs::path(dir_) / name);
}

std::string SharedFolderFiles::describe() const { return dir_; }

// An empty upload_dir selects the data folder.
std::unique_ptr<FileStore> open_file_store(const std::string& data_dir, const std::string& upload_dir) {
  if (upload_dir.empty()) return std::make_unique<DataFolderFiles>(data_dir);
  return std::make_unique<SharedFolderFiles>(upload_dir);
}

}  // namespace veyra::data
