// Owns the data file kept open for a run: opening it once, what it was then, and whether it
// still is.
#include "util/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sampling {
namespace {

bool sameTime(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool identify(int fd, FileIdentity& identity, bool& regular) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = static_cast<std::uintmax_t>(status.st_size);
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    identity.links = status.st_nlink;
    regular = S_ISREG(status.st_mode);
    return true;
}

}  // namespace

bool sameFile(const FileIdentity& then, const FileIdentity& now) {
    return then.device == now.device && then.inode == now.inode && then.size == now.size &&
           sameTime(then.modified, now.modified) &&
           (then.links != now.links || sameTime(then.changed, now.changed));
}

DataFile::DataFile(const std::string& path, bool twice) {
    // Opened without blocking, a FIFO with no writer yet is seen for what it is instead of
    // being waited on; a regular file reads the same either way.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (twice ? O_NONBLOCK : 0));
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    if (!identify(fd_, identity_, regular_)) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    if (twice && regular_) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
}

DataFile::~DataFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool DataFile::unchanged() const {
    FileIdentity now;
    bool regular = false;
    return fd_ >= 0 && identify(fd_, now, regular) && sameFile(identity_, now);
}

}  // namespace sampling
