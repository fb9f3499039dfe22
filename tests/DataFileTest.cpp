// The data file kept open for a run: what it tells of a file changed since it was opened, and
// the second reading of chosen lines through the descriptor of the first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "util/DataFile.h"
#include "util/Reader.h"

namespace sampling {
namespace {

namespace fs = std::filesystem;

const std::string kData = "1 2\n3 4\n5 6\n";

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Writes `text` over the file's first bytes, in place: the same inode, no truncation.
void overwriteInPlace(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class Scratch {
  public:
    Scratch() {
        std::string pattern = ::testing::TempDir() + "data-file-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// After a first reading of the whole file, what the file tells, and the lines read again.
TEST(DataFile, TellsAFileChangedSinceItWasOpened) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool unchanged;
    } cases[] = {
        {"untouched", [](const fs::path&) {}, true},
        // Its bytes rewritten in place, the same size, even with the modification time put back
        // as it was: the change time, which no user can set, still moves.
        {"rewritten in place, modification time put back",
         [](const fs::path& path) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             overwriteInPlace(path, "7 2\n3 4\n5 6\n");
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         false},
        {"grown",
         [](const fs::path& path) { std::ofstream(path, std::ios::app) << "7 8\n"; },
         false},
        {"truncated", [](const fs::path& path) { fs::resize_file(path, 4); }, false},
        // Another file renamed over the name, or the name removed: the open file is still the
        // one read, unchanged.
        {"replaced under its name",
         [](const fs::path& path) {
             writeText(path.string() + ".new", "9 9\n9 9\n9 9\n");
             fs::rename(path.string() + ".new", path);
         },
         true},
        {"removed", [](const fs::path& path) { fs::remove(path); }, true},
        // Its metadata changed: told apart from its bytes only by the change time.
        {"made read-only",
         [](const fs::path& path) {
             fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch scratch;
        const fs::path path = scratch.path() / "data.txt";
        writeText(path, kData);
        const DataFile file(path.string(), true);
        ASSERT_TRUE(file.opened());
        EXPECT_TRUE(file.regular());
        EXPECT_EQ(file.size(), kData.size());
        const DataRead read = ReadDataFile(file);
        ASSERT_EQ(read.scan, 3);
        // File times move with the kernel's clock tick: a change within the tick of the file's
        // writing would bear the same times.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(path);
        EXPECT_EQ(file.unchanged(), c.unchanged);
        if (!c.unchanged) continue;
        std::vector<std::string> lines;
        ASSERT_EQ(ReadLines(file, std::vector<int>{2, 0}, lines), 1);
        EXPECT_EQ(lines, (std::vector<std::string>{"5 6", "1 2"}));
    }
}

// A FIFO is opened for two readings without waiting for a writer, and told apart.
TEST(DataFile, OpensAFifoWithoutWaiting) {
    const Scratch scratch;
    const fs::path path = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const DataFile file(path.string(), true);
    EXPECT_TRUE(file.opened());
    EXPECT_FALSE(file.regular());
    EXPECT_EQ(file.size(), 0u);
    const DataFile missing((scratch.path() / "missing").string(), true);
    EXPECT_FALSE(missing.opened());
    EXPECT_FALSE(missing.unchanged());
}

}  // namespace
}  // namespace sampling
