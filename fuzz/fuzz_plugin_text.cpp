// libFuzzer target for what plghost makes of bytes a plug-in hands it: the
// input is taken as a name (or a path) and as a file's first bytes. The text
// forms must be printable ASCII and valid UTF-8 JSON that gives the bytes
// back; the format reader must read nothing past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/binary_format.h"
#include "host/escape.h"

namespace {

void expect(bool ok) {
    if (!ok) std::abort();
}

// An independent reading of UTF-8: the code point's value and its range.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += n;
    }
    return true;
}

std::string json_bytes(const std::string& json) {
    std::string out;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        expect(c >= 0x20 && c != '"');
        if (c != '\\') {
            out += char(c);
            continue;
        }
        const char e = json[++i];
        if (e == 'u') {
            const unsigned long v = std::strtoul(json.substr(i + 1, 4).c_str(), nullptr, 16);
            expect(v < 0x100);
            out += char(v);
            i += 4;
        } else {
            expect(e == '"' || e == '\\');
            out += e;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char c : host::printable_bytes(bytes))
        expect(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    const std::string json = host::json_string(bytes);
    expect(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    expect(valid_utf8(json));
    expect(json_bytes(json) == bytes);
    // Exactly sized, so that the sanitizer sees a read past the end.
    auto* header = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    std::copy(bytes.begin(), bytes.end(), header);
    host::binary_format f;
    std::string error;
    if (host::read_binary_format(std::string_view(header, size), f, error))
        expect((f.bits == 32 || f.bits == 64) && (f.format == "ELF" || f.format == "PE"));
    else
        expect(!error.empty());
    std::free(header);
    return 0;
}
