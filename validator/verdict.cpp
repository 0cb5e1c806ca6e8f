/*
 * Turns verdicts into names and back, and decides which ones count as passing.
 */
#include "validator/verdict.h"

namespace validate {

const char* verdict_name(verdict v) {
    switch (v) {
    case verdict::pass:
        return "PASS";
    case verdict::skip:
        return "SKIP";
    case verdict::warn:
        return "WARN";
    case verdict::fail:
        return "FAIL";
    case verdict::crash:
        return "CRASH";
    case verdict::timeout:
        return "TIMEOUT";
    }
    return "?";
}

bool verdict_passes(verdict v, bool strict) {
    return v == verdict::pass || v == verdict::skip || (v == verdict::warn && !strict);
}

// Compares against verdict_name, so the two cannot disagree on spelling. A verdict left out of
// this list would read back as fail.
verdict verdict_from_name(const std::string& name) {
    for (verdict v : {verdict::pass, verdict::skip, verdict::warn, verdict::fail, verdict::crash,
                      verdict::timeout})
        if (name == verdict_name(v)) return v;
    return verdict::fail;
}

} // namespace validate
