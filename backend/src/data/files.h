// Where uploaded files live. Every instance of a deployment must see the same files, so the
// place is chosen once per deployment:
//   DataFolderFiles    <data dir>/uploads (the default; one instance, or instances sharing the data dir)
//   SharedFolderFiles  a folder every instance mounts (--upload-dir PATH, e.g. an NFS share): files are
//                      written under a unique temporary name, flushed to disk, then renamed into place,
//                      so another instance never reads a partial file.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veyra::data {

class FileStore {
 public:
  virtual ~FileStore() = default;
  // Stores `bytes` under `name` (a plain file name: no separators); durable when it returns.
  // Throws std::runtime_error when the file cannot be written.
  virtual void put(const std::string& name, std::string_view bytes) = 0;
  // The stored bytes, or nothing for an unknown name.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  virtual std::string describe() const = 0;
};

class DataFolderFiles final : public FileStore {
 public:
  explicit DataFolderFiles(std::string data_dir);
  void put(const std::string& name, std::string_view bytes) override;
  std::optional<std::string> get(const std::string& name) const override;
  std::string describe() const override;

 private:
  std::string dir_;
};

class SharedFolderFiles final : public FileStore {
 public:
  // Throws std::runtime_error when `dir` is not a writable directory.
  explicit SharedFolderFiles(std::string dir);
  void put(const std::string& name, std::string_view bytes) override;
  std::optional<std::string> get(const std::string& name) const override;
  std::string describe() const override;

 private:
  std::string dir_;
};

// The shared folder when `upload_dir` is set, else the data folder.
std::unique_ptr<FileStore> open_file_store(const std::string& data_dir, const std::string& upload_dir);

}  // namespace veyra::data
