#include "validator/info_text.h"

#include "os/guarded_memory.h"

namespace validate {

info_text read_info(const char* address) {
    info_text t;
    t.address = address;
    if (address == nullptr) {
        t.error = "plg_info returned null";
        return t;
    }
    // Only bytes known to be readable are looked at, one by one up to the
    // NUL, a step at a time: most names end within the first.
    constexpr std::size_t step = 256;
    for (std::size_t at = 0; at < info_text_limit; at += step) {
        const std::size_t readable = os::readable_bytes(address + at, step);
        for (std::size_t i = 0; i < readable; ++i) {
            if (address[at + i] == 0) return t;
            t.text += address[at + i];
        }
        if (readable < step) {
            t.error = "plg_info's string runs into unreadable memory after " +
                      std::to_string(at + readable) + " bytes without a terminator";
            return t;
        }
    }
    t.error =
        "plg_info's string has no terminator within " + std::to_string(info_text_limit) + " bytes";
    return t;
}

} // namespace validate
