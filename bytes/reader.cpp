#include "bytes/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bytes {

reader::reader(in_memory_t, std::string_view memory) : memory_(memory), size_(memory.size()) {}

reader::reader(const std::string& path) {
#if defined(_WIN32)
    // The path is UTF-8, as every path in plghost.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), n);
    std::FILE* f = _wfopen(wide.c_str(), L"rb");
    if (f == nullptr || _fseeki64(f, 0, SEEK_END) != 0) {
        if (f != nullptr) std::fclose(f);
        error_ = "cannot read " + path;
        return;
    }
    size_ = std::uint64_t(_ftelli64(f));
    stream_ = f;
#else
    // O_NONBLOCK: a FIFO in the file's place opens at once and is refused.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat s {};
    if (fd_ < 0 || ::fstat(fd_, &s) != 0 || !S_ISREG(s.st_mode)) {
        error_ = fd_ < 0 ? "cannot read " + path : path + " is not a regular file";
        return;
    }
    size_ = std::uint64_t(s.st_size);
#endif
}

reader::~reader() {
#if defined(_WIN32)
    if (stream_ != nullptr) std::fclose(static_cast<std::FILE*>(stream_));
#else
    if (fd_ >= 0) ::close(fd_);
#endif
}

void reader::fail(const std::string& why) {
    if (error_.empty()) error_ = why.empty() ? "unreadable file" : why;
}

bool reader::read_at(std::uint64_t offset, char* out, std::size_t n) {
    // A read may return fewer bytes than asked (a signal, a network file):
    // what counts is the total, and the file's end only where size_ says.
    std::size_t done = 0;
#if defined(_WIN32)
    std::FILE* f = static_cast<std::FILE*>(stream_);
    if (_fseeki64(f, std::int64_t(offset), SEEK_SET) != 0) return false;
    while (done < n) {
        const std::size_t got = std::fread(out + done, 1, n - done, f);
        if (got == 0) return false;
        done += got;
    }
#else
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += std::size_t(got);
    }
#endif
    return true;
}

const reader::window* reader::window_at(std::uint64_t offset) {
    const std::uint64_t start = offset - offset % window_size;
    window* oldest = &windows_[0];
    for (window& w : windows_) {
        if (w.start == start) {
            w.used = ++clock_;
            return &w;
        }
        if (w.used < oldest->used) oldest = &w;
    }
    if (!oldest->bytes) oldest->bytes = std::make_unique<char[]>(window_size);
    oldest->start = ~std::uint64_t(0);
    const std::size_t length = std::size_t(std::min<std::uint64_t>(window_size, size_ - start));
    if (!read_at(start, oldest->bytes.get(), length)) {
        fail("a short read at byte " + std::to_string(start) + " of a file of " +
             std::to_string(size_) + " bytes");
        return nullptr;
    }
    oldest->start = start;
    oldest->length = length;
    oldest->used = ++clock_;
    return oldest;
}

std::string_view reader::span(std::uint64_t offset, std::size_t n) {
    if (offset >= size_ || n == 0) return {};
    if (fd_ < 0 && stream_ == nullptr)
        return memory_.substr(std::size_t(offset), std::min<std::uint64_t>(n, size_ - offset));
    const window* w = window_at(offset);
    if (w == nullptr) return {};
    const std::size_t at = std::size_t(offset - w->start);
    return {w->bytes.get() + at, std::min(n, w->length - at)};
}

std::uint64_t reader::get(std::uint64_t offset, int size) {
    if (!fits(offset, std::uint64_t(size))) {
        fail("a field past the file's end (byte " + std::to_string(offset) + " of " +
             std::to_string(size_) + ")");
        return 0;
    }
    char b[8];
    for (int done = 0; done < size;) {
        const std::string_view s = span(offset + std::uint64_t(done), std::size_t(size - done));
        if (s.empty()) return 0;
        std::memcpy(b + done, s.data(), s.size());
        done += int(s.size());
    }
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
        v |= std::uint64_t(static_cast<unsigned char>(b[i])) << shift;
    }
    return v;
}

std::string reader::name(std::uint64_t offset, const char* what) {
    std::string out;
    while (ok()) {
        const std::string_view s = span(offset + out.size(), max_name - out.size());
        if (s.empty()) {
            fail(std::string(what) + " at byte " + std::to_string(offset) +
                 " runs to the file's end without its NUL");
            break;
        }
        const void* nul = std::memchr(s.data(), 0, s.size());
        out.append(s.data(), nul ? std::size_t(static_cast<const char*>(nul) - s.data()) : s.size());
        if (nul == nullptr && out.size() < max_name) continue;
        names_read_ += out.size() + 1;
        if (nul == nullptr)
            fail(std::string(what) + " at byte " + std::to_string(offset) + " is longer than " +
                 count_text(max_name) + " bytes");
        else if (names_read_ > max_name_total)
            fail("names of more than " + count_text(max_name_total) + " bytes in all");
        else
            return out;
        break;
    }
    return {};
}

std::string count_text(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

bool starts_elf(reader& r, std::uint64_t header_bytes) {
    static constexpr unsigned char magic[4] = {0x7F, 'E', 'L', 'F'};
    if (r.size() < header_bytes) return false;
    for (int i = 0; i < 4; ++i)
        if (r.get(std::uint64_t(i), 1) != magic[i]) return false;
    return true;
}

} // namespace bytes
