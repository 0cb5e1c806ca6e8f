// The checks, in the order they run: a name, what it asserts, whether it is
// randomised, and its entry. Each runs in a child process of its own and
// returns its verdict; a crash or a hang is turned into one by the validator
// that started it.
#include "validator/checks.h"

namespace validate {

std::string canvas_byte_text(long at) {
    std::string text = "byte " + str(at);
    if (at < 0 || at >= long(PLG_CANVAS_BYTES)) return text;
    static const char* const channels[] = {"blue", "green", "red"};
    const long pixel = at / 3;
    return text + " (pixel x " + str(pixel % PLG_CANVAS_WIDTH) + ", y " +
           str(PLG_CANVAS_HEIGHT - 1 - pixel / PLG_CANVAS_WIDTH) + ", " + channels[at % 3] + ")";
}

const std::vector<check>& checks() {
    static const std::vector<check> all{
        {"exports", std::string(words.load) + "; the six entry points resolve by name", false,
         check_exports},
        {"symbols", std::string("no other ") + words.symbol + " of the plug-in's own (WARN)", false,
         check_symbols},
        {"registration", "a load registers one module, an unload ends it (SKIP: never registers)", false,
         check_registration},
        {"results", "plg_valid 3, plg_init 1, plg_info one address of a terminated string",
         false, check_results},
        {"call-order",
         "no paint before plg_init; the last plg_init's context; calls after plg_destroy", false,
         check_call_order},
        {"context-fields", "no byte of the context record touched but the two fields", false,
         check_context_fields},
        {"bounds", "nothing at or past canvas_bytes changes, for many lengths; the record never",
         false, check_bounds},
        {"determinism",
         "a paint depends only on the canvas and the switch, in one instance and the next", true,
         check_determinism},
        {"taps", "results 0 or 2; misses change no stored setting; two hits restore; extremes",
         false, check_taps},
        {"persistence", "the stored switch survives unload and load (SKIP: writes no setting)", false,
         check_persistence},
        {"hostile-stores",
         std::string("missing, empty, unparseable, huge, read-only ") + words.store + "s", true,
         check_hostile_stores},
        {"cycles",
         "1,000 cycles of load, init, paint, miss, unload: memory grows by less than 256 KiB",
         false, check_cycles},
        {"random-sequences", "10,000 seeded calls under guard pages, results and bounds asserted",
         true, check_random_sequences},
        {"timing", "load + plg_valid + plg_init within 100 ms (WARN only)", false, check_timing},
        {"device",
         "ARM: no instruction an ARMv4 core lacks, no Thumb, no floating-point helper, no text "
         "relocations (WARN; FAIL with --device armv4; SKIP: not ARM)",
         false, check_device},
    };
    return all;
}

} // namespace validate
