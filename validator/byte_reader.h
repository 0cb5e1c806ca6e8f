// Unsigned fields of a file held in memory, read at an offset, each bounded by
// the file's size: a read past the end gives 0 and clears ok, so that a reader
// of an untrusted file checks ok once after a run of fields.
#pragma once

#include <cstdint>
#include <string>

struct byte_reader {
    const std::string& file;
    bool big_endian = false;
    bool ok = true;

    // size is 1 to 8 bytes.
    std::uint64_t get(std::uint64_t offset, int size) {
        if (offset > file.size() || file.size() - offset < std::uint64_t(size)) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) {
            const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
            v |= std::uint64_t(static_cast<unsigned char>(file[offset + std::uint64_t(i)]))
                 << shift;
        }
        return v;
    }
};
