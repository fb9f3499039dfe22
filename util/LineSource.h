// Owns the line sources of the readers: the lines of a file or of text in memory, each with its
// line feed, of any length; a file's long line keeps no more of what follows its NUL than the
// grammar reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/LineGrammar.h"

namespace sampling {

/// Reads up to n bytes of the descriptor at `out`, again when interrupted: how many, 0 at the
/// end and on an error, which sets `error` to the system's reason.
inline std::size_t readSome(int fd, char* out, std::size_t n, int& error) {
    for (;;) {
        const ssize_t got = ::read(fd, out, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) {
            error = errno;
            return 0;
        }
    }
}

/// Lines of a data file, each with its line feed, of any length: the file opened at a path, or
/// one already open, read from where its descriptor stands (and left open).
class FileLines {
  public:
    explicit FileLines(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
          owned_(true),
          error_(fd_ < 0 ? errno : 0) {}
    explicit FileLines(int fd) : fd_(fd) {}
    ~FileLines() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    [[nodiscard]] bool opened() const { return fd_ >= 0; }
    /// The system's reason when the file could not be opened or read, else 0.
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] bool failed() const { return fd_ < 0 || error_ != 0; }

    /// The next line, valid until the next call; false at the end of the file or on an error.
    bool next(std::string_view& line) {
        for (;;) {
            const char* data = buffer_.data();
            const void* feed = std::memchr(data + begin_, '\n', end_ - begin_);
            if (feed != nullptr) {
                const std::size_t stop =
                    static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
                line = std::string_view(data + begin_, stop - begin_);
                begin_ = stop;
                return true;
            }
            if (eof_) {
                if (begin_ == end_) return false;
                line = std::string_view(data + begin_, end_ - begin_);
                begin_ = end_;
                return true;
            }
            refill();
        }
    }

  private:
    void refill() {
        // The line under way has no line feed yet: what follows its NUL, if any, is squeezed
        // before more is read, so that a NUL tail of any length takes no room.
        end_ = begin_ + squeezeAfterNul(buffer_.data() + begin_, end_ - begin_);
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < kChunk) buffer_.resize(buffer_.size() * 2 + kChunk);
        const std::size_t got = readSome(fd_, buffer_.data() + end_, buffer_.size() - end_, error_);
        end_ += got;
        if (got == 0) eof_ = true;
    }

    static constexpr std::size_t kChunk = 1 << 16;
    int fd_ = -1;
    bool owned_ = false;
    int error_ = 0;
    std::vector<char> buffer_ = std::vector<char>(kChunk);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

/// Lines of text held in memory, each with its line feed.
class TextLines {
  public:
    explicit TextLines(std::string_view text) : text_(text) {}
    [[nodiscard]] bool failed() const { return false; }
    [[nodiscard]] int error() const { return 0; }
    /// The next line, a view into the text; false at its end.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const std::size_t feed = text_.find('\n', pos_);
        const std::size_t stop = feed == std::string_view::npos ? text_.size() : feed + 1;
        line = text_.substr(pos_, stop - pos_);
        pos_ = stop;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace sampling
