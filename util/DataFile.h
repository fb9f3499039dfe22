// Owns the data file of a run, kept open from its first reading to its second: the descriptor,
// what the file was when it was opened (device, inode, size, modification and change times),
// and whether it still is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace sampling {

/// What a file is at one moment, as far as the system tells.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uintmax_t size = 0;
    std::timespec modified{};  ///< the last change of its bytes
    std::timespec changed{};   ///< the last change of its bytes or its metadata: no user can set it
    nlink_t links = 0;         ///< the names it has
};

/// True when `now` is the file `then` was, with the same bytes as far as the system tells: the
/// same device, inode, size and modification time, and the same change time unless its names
/// changed (a file renamed over its name, or removed, keeps its bytes but moves that time).
[[nodiscard]] bool sameFile(const FileIdentity& then, const FileIdentity& now);

class DataFile {
  public:
    /// Opens `path` for reading. With `twice`, a FIFO is not waited on: it cannot be read twice,
    /// and the caller refuses it (see regular()).
    explicit DataFile(const std::string& path, bool twice = false);
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    [[nodiscard]] bool opened() const { return fd_ >= 0; }
    /// The system's reason when the file could not be opened, else 0.
    [[nodiscard]] int error() const { return error_; }
    /// The descriptor, -1 when the file could not be opened.
    [[nodiscard]] int descriptor() const { return fd_; }
    /// True for a regular file, the only kind that reads the same twice.
    [[nodiscard]] bool regular() const { return regular_; }
    /// The size when opened, for a regular file; 0 otherwise.
    [[nodiscard]] std::uintmax_t size() const { return regular_ ? identity_.size : 0; }
    /// True while the open file is what it was when opened (sameFile). False when it cannot
    /// be told.
    [[nodiscard]] bool unchanged() const;

  private:
    int fd_ = -1;
    int error_ = 0;
    bool regular_ = false;
    FileIdentity identity_;
};

}  // namespace sampling
