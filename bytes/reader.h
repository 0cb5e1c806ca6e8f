// Bounded reads of an untrusted file: fields at their offsets, read through a
// few small windows (pread, never the whole file), each bounded by the file's
// size, and names bounded in length and in total. A read past the end, a short
// read or a broken bound gives zeros and clears ok(), and the first such says
// what happened (error()), so that a reader checks ok() once after a run of
// fields and names the bound a file broke.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bytes {

// Fixed caps on the work one file may ask for, whatever its counts say: no
// linker makes a plug-in near any of them.
inline constexpr std::uint64_t max_name = 4096;            // one name, its NUL included
inline constexpr std::uint64_t max_name_total = 16u << 20; // the bytes of every name read
inline constexpr std::uint64_t max_symbols = 1u << 20;     // entries of the symbol tables
inline constexpr std::uint64_t max_sections = 64u << 10;   // section headers
inline constexpr std::uint64_t max_code = 256u << 20;      // executable bytes decoded

// Names the constructor over bytes in memory, which a path's could be
// mistaken for.
struct in_memory_t {};
inline constexpr in_memory_t in_memory{};

class reader {
public:
    // Over bytes the caller keeps.
    reader(in_memory_t, std::string_view memory);
    // Over a file, opened here; when it cannot be, ok() is false and error()
    // says why.
    explicit reader(const std::string& path);
    ~reader();
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;

    std::uint64_t size() const { return size_; }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The first failure is the one kept: later reads of a broken file fail
    // for its reason.
    void fail(const std::string& why);

    bool big_endian = false;
    // The unsigned field of 1 to 8 bytes at offset; 0 past the end.
    std::uint64_t get(std::uint64_t offset, int size);
    // Whether length bytes from offset lie inside the file.
    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && size_ - offset >= length;
    }
    // Up to n bytes from offset (fewer at a window's edge, never none inside
    // the file), valid until the next read.
    std::string_view span(std::uint64_t offset, std::size_t n);
    // The NUL-terminated name at offset, what names it in an error ("a symbol
    // name"): longer than max_name, cut by the file's end or past
    // max_name_total in all, it fails and gives "".
    std::string name(std::uint64_t offset, const char* what);

private:
    static constexpr std::size_t window_size = 16 * 1024;
    struct window {
        std::uint64_t start = ~std::uint64_t(0);
        std::size_t length = 0;
        std::uint64_t used = 0;
        std::unique_ptr<char[]> bytes;
    };
    // The window holding offset, read in when none does; null on a failed read.
    const window* window_at(std::uint64_t offset);
    bool read_at(std::uint64_t offset, char* out, std::size_t n);

    std::string_view memory_;
    int fd_ = -1;
    void* stream_ = nullptr; // the Windows build's FILE*
    std::uint64_t size_ = 0;
    std::string error_;
    std::uint64_t names_read_ = 0, clock_ = 0;
    std::array<window, 4> windows_;
};

// "1,048,576": the caps as the messages give them.
std::string count_text(std::uint64_t n);

// Whether the file holds at least header_bytes and begins with ELF's magic,
// "\x7fELF", read byte by byte whatever the reader's byte order: the one test
// every ELF reader starts with.
bool starts_elf(reader& r, std::uint64_t header_bytes);

} // namespace bytes
