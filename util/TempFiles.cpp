// Owns the table of temporary files being written: a fixed table under one lock, of plain
// storage that no exit ever destroys, so that it is still there for a caller ending the process.
#include "util/TempFiles.h"

#include <stdlib.h>  // mkstemp
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace sampling {
namespace {

// Writes at once are few: the standardised file beside one other. A temporary that finds no
// room, or a name too long for a slot, is written all the same, only not entered.
constexpr std::size_t kSlots = 16;
constexpr std::size_t kPathRoom = 4096;

struct Table {
    std::array<std::array<char, kPathRoom>, kSlots> paths{};  ///< empty strings are free slots
};

constinit std::mutex tableLock;
constinit Table table;

void enter(const std::string& path) {
    if (path.size() >= kPathRoom) return;
    for (auto& slot : table.paths) {
        if (slot[0] == '\0') {
            std::memcpy(slot.data(), path.c_str(), path.size() + 1);
            return;
        }
    }
}

void takeOut(const std::string& path) {
    for (auto& slot : table.paths) {
        if (slot[0] != '\0' && path == slot.data()) {
            slot[0] = '\0';
            return;
        }
    }
}

}  // namespace

int CreateTemporary(std::string& pattern) {
    const std::lock_guard<std::mutex> lock(tableLock);
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) enter(pattern);
    return fd;
}

bool CommitTemporary(const std::string& temporary, const std::string& target) {
    const std::lock_guard<std::mutex> lock(tableLock);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) return false;
    takeOut(temporary);
    return true;
}

void DiscardTemporary(const std::string& temporary) {
    const std::lock_guard<std::mutex> lock(tableLock);
    ::unlink(temporary.c_str());
    takeOut(temporary);
}

void RemoveTemporariesForExit() {
    // Never unlocked: the process ends next, and no write may make or rename a file meanwhile.
    tableLock.lock();
    for (auto& slot : table.paths) {
        if (slot[0] != '\0') ::unlink(slot.data());
    }
}

}  // namespace sampling
