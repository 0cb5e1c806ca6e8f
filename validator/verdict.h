// A check's verdict and what it says.
#pragma once

#include <string>
#include <utility>

namespace validate {

// SKIP: the check tests a habit that only some plug-ins have (registering
// with the class library, keeping a setting), and this one does not show it.
// PASS, SKIP and WARN pass; under --strict a WARN fails.
enum class verdict { pass, skip, warn, fail, crash, timeout };
const char* verdict_name(verdict v);
bool verdict_passes(verdict v, bool strict);
// The verdict a name stands for; fail for an unknown name.
verdict verdict_from_name(const std::string& name);

struct result {
    verdict v = verdict::pass;
    std::string message;
};
inline result pass(std::string m) { return {verdict::pass, std::move(m)}; }
inline result skip(std::string m) { return {verdict::skip, std::move(m)}; }
inline result warn(std::string m) { return {verdict::warn, std::move(m)}; }
inline result fail(std::string m) { return {verdict::fail, std::move(m)}; }

} // namespace validate
