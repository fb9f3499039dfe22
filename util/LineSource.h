// Owns the line sources of the readers: the lines of a file or of text in memory, each with its
// line feed, of any length.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sampling {

/// Lines of a data file, each with its line feed, of any length.
class FileLines {
  public:
    explicit FileLines(const std::string& path)
        : file_(std::fopen(path.c_str(), "r")), error_(file_ == nullptr ? errno : 0) {}
    [[nodiscard]] bool opened() const { return file_ != nullptr; }
    /// The system's reason when the file could not be opened or read, else 0.
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] bool failed() const { return file_ == nullptr || std::ferror(file_.get()) != 0; }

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
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    void refill() {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < kChunk) buffer_.resize(buffer_.size() * 2 + kChunk);
        const std::size_t got =
            std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
        end_ += got;
        if (got == 0) {
            eof_ = true;
            if (std::ferror(file_.get()) != 0) error_ = errno;
        }
    }

    static constexpr std::size_t kChunk = 1 << 16;
    std::unique_ptr<std::FILE, Closer> file_;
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
