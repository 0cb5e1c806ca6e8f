// validate --memcheck's reading of valgrind's XML: a finding only where the
// plug-in's code is in a stack, said with its function, file and line; and
// whatever the document (cut short, without frames, with escapes), no more
// than asked for and nothing read past its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/memcheck.h"

namespace {

const std::string plugin = "/p/faulty.plg";

std::string frame(const std::string& obj, const std::string& fn, const std::string& file = "",
                  int line = 0) {
    std::string f = "<frame><ip>0x1</ip><obj>" + obj + "</obj><fn>" + fn + "</fn>";
    if (!file.empty()) f += "<file>" + file + "</file><line>" + std::to_string(line) + "</line>";
    return f + "</frame>";
}

std::string error(const std::string& kind, const std::string& what, const std::string& body) {
    return "<error><unique>0x0</unique><kind>" + kind + "</kind>" + what + body + "</error>";
}

TEST(Memcheck, FindingsNameThePluginsFunctionAndSkipErrorsOutsideIt) {
    const std::string host = "/bin/plghost";
    const std::string invalid = error("InvalidWrite", "<what>Invalid write of size 4</what>",
                                      "<stack>" + frame(plugin, "plg_update_submenu", "p.c", 7) +
                                          frame(host, "main") + "</stack>");
    const std::string leak = error(
        "Leak_DefinitelyLost",
        "<xwhat><text>16 bytes in 1 blocks are definitely lost in loss record 1 of 1</text>"
        "<leakedbytes>16</leakedbytes></xwhat>",
        "<stack>" + frame("/lib/vgpreload.so", "malloc") + frame(plugin, "plg_init") + "</stack>");
    const std::string origin = error(
        "UninitCondition", "<what>Conditional jump or move depends on uninitialised value(s)</what>",
        "<stack>" + frame(host, "first_difference", "checks.cpp", 3) +
            "</stack><auxwhat>Address 0x1 is on the stack</auxwhat>"
            "<auxwhat>Uninitialised value was created by a stack allocation</auxwhat><stack>" +
            frame(plugin, "paint&lt;int&gt;") + "</stack>");
    const std::string elsewhere =
        error("InvalidRead", "<what>Invalid read of size 1</what>",
              "<stack>" + frame(host, "main") + "</stack>");
    const struct {
        const char* name;
        std::string xml;
        std::vector<std::string> expected;
    } cases[] = {
        {"a write in the plug-in", invalid, {"Invalid write of size 4 in plg_update_submenu (p.c:7)"}},
        {"a leak", leak, {"16 bytes in 1 blocks are definitely lost, allocated in plg_init (faulty.plg)"}},
        {"an origin in the plug-in",
         origin,
         {"Conditional jump or move depends on uninitialised value(s) in first_difference "
          "(checks.cpp:3); uninitialised value was created by a stack allocation in "
          "paint<int> (faulty.plg)"}},
        {"an error of the host's alone", elsewhere, {}},
        {"the same twice", invalid + invalid, {"Invalid write of size 4 in plg_update_submenu (p.c:7)"}},
        {"cut short in an error", invalid.substr(0, invalid.size() / 2), {}},
        {"cut short after one", invalid + leak.substr(0, 40),
         {"Invalid write of size 4 in plg_update_submenu (p.c:7)"}},
        {"no document", "", {}},
        {"tags without ends", "<error><stack><frame><obj>" + plugin, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate::memcheck_findings_of(c.xml, plugin), c.expected) << c.name;
}

TEST(Memcheck, KeepsNoMoreFindingsThanAskedFor) {
    std::string xml;
    for (int i = 0; i < 100; ++i)
        xml += error("InvalidRead", "<what>Invalid read of size " + std::to_string(i) + "</what>",
                     "<stack>" + frame(plugin, "f") + "</stack>");
    EXPECT_EQ(validate::memcheck_findings_of(xml, plugin, 5).size(), 5u);
}

} // namespace
