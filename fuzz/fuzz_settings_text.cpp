// libFuzzer target for the settings file's text (keyfile_format): the input
// is a section and an entry name (each a length byte and that many UTF-16
// code units) and then a settings file's bytes. A read gives the default
// whenever it gives a reason; a write either says why not and gives nothing,
// or gives a file of at most a settings file's size that reads back as the
// value written and that a second write of the same value leaves as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/classlib/keyfile_format.h"

namespace {

void expect(bool ok) {
    if (!ok) std::abort();
}

// A name of at most 15 code units from the front of input, which it leaves.
std::u16string take_name(std::string_view& input) {
    if (input.empty()) return u"plugin";
    const std::size_t units = std::size_t(static_cast<unsigned char>(input[0]) & 15);
    input.remove_prefix(1);
    std::u16string name;
    for (std::size_t i = 0; i < units && input.size() >= 2; ++i) {
        name += char16_t(static_cast<unsigned char>(input[0]) |
                         static_cast<unsigned char>(input[1]) << 8);
        input.remove_prefix(2);
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace classlib;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::u16string section = take_name(input), entry = take_name(input);
    const keyfile::place at = keyfile::place_of(section, entry);
    if (!at.problem.empty()) return 0;
    const std::string shown = "f.ini";
    constexpr int fallback = 42;

    const read_outcome read = keyfile::read_int(input, at, fallback, shown);
    expect(read.reason.empty() || read.value == fallback);

    const int value = -1 - int(size);
    const keyfile::edit written = keyfile::write_int(input, at, value, shown);
    if (!written.ok) {
        expect(!written.reason.empty() && written.text.empty());
        return 0;
    }
    expect(written.reason.empty() && written.text.size() <= keyfile::max_bytes);
    const read_outcome back = keyfile::read_int(written.text, at, fallback, shown);
    expect(back.value == value && back.reason.empty());
    const keyfile::edit again = keyfile::write_int(written.text, at, value, shown);
    expect(again.ok && again.text == written.text);
    return 0;
}
