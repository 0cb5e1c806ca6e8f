// A TCG plug-in for qemu-arm (user mode) that counts the guest's instructions
// and its misaligned memory accesses between marks the guest program sets.
//
// The marks are calls of two functions of the guest program, found by their
// symbols: bench_begin opens a region, bench_end closes it. Each closed region
// becomes one line
//   region <n> insns <count> accesses <count> misaligned <count> first <address>
// (first: the instruction of the region's first misaligned access, 0 when
// there is none). The marking functions' own instructions are not counted;
// the few of each call in the caller are.
//
// Arguments (-plugin libcount.so,out=FILE): out, the file the lines go to
// (qemu's log otherwise).
#include "qemu_plugin_api.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
__attribute__((visibility("default"))) extern const int qemu_plugin_version;
const int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv);
}

namespace {

std::uint64_t insns = 0; // added to inline, before each counted instruction
std::uint64_t accesses = 0, misaligned = 0, first_misaligned = 0;

struct snapshot {
    std::uint64_t insns, accesses, misaligned;
};
snapshot opened{};
bool is_open = false;
std::size_t closed = 0;
std::string text;
std::string out_path;

void on_access(unsigned int, qemu_plugin_meminfo_t info, std::uint64_t vaddr, void* insn_vaddr) {
    ++accesses;
    const std::uint64_t size = std::uint64_t(1) << qemu_plugin_mem_size_shift(info);
    if ((vaddr & (size - 1)) == 0) return;
    if (is_open && misaligned == opened.misaligned)
        first_misaligned = reinterpret_cast<std::uintptr_t>(insn_vaddr);
    ++misaligned;
}

void on_begin(unsigned int, void*) {
    opened = {insns, accesses, misaligned};
    first_misaligned = 0;
    is_open = true;
}

void on_end(unsigned int, void*) {
    if (!is_open) return;
    char line[160];
    std::snprintf(line, sizeof line,
                  "region %zu insns %" PRIu64 " accesses %" PRIu64 " misaligned %" PRIu64
                  " first 0x%" PRIx64 "\n",
                  closed++, insns - opened.insns, accesses - opened.accesses,
                  misaligned - opened.misaligned, first_misaligned);
    text += line;
    is_open = false;
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    const std::size_t n = qemu_plugin_tb_n_insns(tb);
    for (std::size_t i = 0; i < n; ++i) {
        qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const char* symbol = qemu_plugin_insn_symbol(insn);
        const bool begin = symbol && std::strcmp(symbol, "bench_begin") == 0;
        if (begin || (symbol && std::strcmp(symbol, "bench_end") == 0)) {
            // Once, at the function's first instruction.
            if (i == 0)
                qemu_plugin_register_vcpu_insn_exec_cb(insn, begin ? on_begin : on_end,
                                                       QEMU_PLUGIN_CB_NO_REGS, nullptr);
            continue;
        }
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &insns, 1);
        void* where = reinterpret_cast<void*>(std::uintptr_t(qemu_plugin_insn_vaddr(insn)));
        qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS,
                                         QEMU_PLUGIN_MEM_RW, where);
    }
}

void on_exit(qemu_plugin_id_t, void*) {
    if (out_path.empty()) {
        qemu_plugin_outs(text.c_str());
        return;
    }
    if (std::FILE* f = std::fopen(out_path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
    if (info->system_emulation) return -1;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "out=", 4) != 0) return -1;
        out_path = argv[i] + 4;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
    return 0;
}
