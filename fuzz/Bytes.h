// The input of the fuzz targets that build their cases from it byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sampling::fuzz {

/// Reads the input as a stream of bytes, 0 once it is used up.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace sampling::fuzz
