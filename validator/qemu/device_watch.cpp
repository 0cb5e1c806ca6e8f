// The device watch: a TCG plug-in for qemu-arm (user mode) that sees what the
// handheld's core would do with the guest's code.
//
// - Every misaligned load or store, in any thread, becomes at once a line
//     misaligned <bytes> load|store pc <address> addr <address>
//   (the first 64; the device faults on the first).
// - With model=sa1110 (or xscale), every instruction of the main thread goes
//   through the cycle model of sa1110_model.h, and each region between
//   marks becomes, when it closes, a line
//     region <n> insns <i> cycles <c> reads <r> read_misses <m> writes <w>
//       buffered <b> fetch_misses <f> interlocks <x> buffer_stalls <s>
//       miss_stalls <t> accesses <a> misaligned <k> first <address> rs_known <0|1>
//   (one line), then a line "tb <n> <start> insns <i> cycles <c>" for each
//   translated block that ran in it. The marks are three instructions no
//   compiler writes, each a no-op (marks.h): orr r4, r4, r4 opens a region
//   with the caches as they are, orr r5, r5, r5 one with them empty,
//   orr r6, r6, r6 closes it. Their own cycles are not counted.
//
// A multiply's time depends on the value of its Rs, which version 1 of the
// plug-in interface cannot read: the watch finds qemu's copy of the guest's
// registers by watching loads and stores whose address is a register plus a
// constant until one place in qemu's CPU state agrees with all of them
// (rs_known 0 when none does: the multiplies then count as their longest).
//
// Arguments (QEMU_PLUGIN=watch.so,out=FILE,model=sa1110): out, the file the
// lines go to, created (it must not exist; $TMPDIR/ at its start is the
// guest's temporary folder); without it qemu's log. model: sa1110, xscale
// (the SA-1110's timings with the XScale's caches and a coalescing write
// buffer) or off (the alignment watch alone, the default).
#include "qemu_plugin_api.h"
#include "marks.h"
#include "sa1110_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
__attribute__((visibility("default"))) extern const int qemu_plugin_version;
const int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv);
// qemu's own: the CPU the calling thread emulates (its ARMCPU object).
extern thread_local void* current_cpu;
}

namespace {

constexpr std::uint32_t mark_begin = 0xE1844004, mark_begin_cold = 0xE1855005,
                        mark_end = 0xE1866006;
using device_marks::most_misaligned_lines;

int out_fd = -1;
void put(const std::string& line) {
    if (out_fd < 0) {
        qemu_plugin_outs(line.c_str());
        return;
    }
    // One write a line, on a file opened for appending: a forked guest's
    // lines and its parent's never mix.
    const ssize_t written = ::write(out_fd, line.data(), line.size());
    (void)written;
}

std::atomic<std::uint64_t> accesses{0}, misaligned{0};
std::atomic<std::uint64_t> first_misaligned{0};
std::atomic<int> misaligned_lines{0};

void on_access(unsigned int, qemu_plugin_meminfo_t info, std::uint64_t vaddr, void* udata);

// --- the registers, found --------------------------------------------------------------

struct calibration {
    std::vector<const std::uint32_t*> candidates;
    std::vector<std::uint32_t> seen; // each candidate's base register before the access
    int agreed = 0;
    bool started = false, failed = false;
    const std::uint32_t* regs = nullptr;
    // The load or store watched: its base register and offset.
    int rn = -1;
    std::int32_t offset = 0;
};
calibration cal;
constexpr int agreements_needed = 16;
constexpr std::size_t cpu_words_scanned = 1024;  // of the CPU object, for pointers into it
constexpr std::uintptr_t cpu_object_bytes = 1 << 18;

void start_calibration() {
    cal.started = true;
    const auto* cpu = static_cast<const std::uintptr_t*>(current_cpu);
    if (!cpu) {
        cal.failed = true;
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(cpu);
    // The CPU state holds a pointer to the architecture's state, which lies in
    // the same object: the guest's registers are its first sixteen words.
    for (std::size_t k = 0; k < cpu_words_scanned; ++k) {
        const std::uintptr_t p = cpu[k];
        if (p > base && p - base < cpu_object_bytes && p % 8 == 0)
            cal.candidates.push_back(reinterpret_cast<const std::uint32_t*>(p));
    }
    // Several fields may point at the same place.
    std::sort(cal.candidates.begin(), cal.candidates.end());
    cal.candidates.erase(std::unique(cal.candidates.begin(), cal.candidates.end()),
                         cal.candidates.end());
    cal.seen.resize(cal.candidates.size());
    if (cal.candidates.empty()) cal.failed = true;
}

bool calibrating() {
    return !cal.regs && !cal.failed;
}

// At the watched instruction, before it runs: each candidate's base register.
void calibration_before(const sa1110::insn&, int rn, std::int32_t offset) {
    if (!cal.started) start_calibration();
    if (!calibrating()) return;
    cal.rn = rn;
    cal.offset = offset;
    for (std::size_t c = 0; c < cal.candidates.size(); ++c) cal.seen[c] = cal.candidates[c][rn];
}

// Its access: the candidates whose base register gives that address stay.
void calibration_after(std::uint64_t vaddr) {
    if (!calibrating() || cal.rn < 0) return;
    const std::uint32_t base = std::uint32_t(vaddr) - std::uint32_t(cal.offset);
    std::size_t kept = 0;
    for (std::size_t c = 0; c < cal.candidates.size(); ++c)
        if (cal.seen[c] == base) {
            cal.candidates[kept] = cal.candidates[c];
            cal.seen[kept++] = cal.seen[c];
        }
    cal.candidates.resize(kept);
    cal.seen.resize(kept);
    cal.rn = -1;
    if (kept == 0) {
        cal.failed = true;
    } else if (++cal.agreed >= agreements_needed && kept == 1) {
        cal.regs = cal.candidates[0];
    }
}

// A word load or store at a register plus a constant, without write-back:
// the calibration's evidence.
bool calibration_evidence(std::uint32_t w, int& rn, std::int32_t& offset) {
    if ((w >> 28) != 0xE || ((w >> 24) & 0xF) != 0x5 || ((w >> 21) & 1) || ((w >> 22) & 1))
        return false; // not LDR/STR immediate, pre-indexed, word, no write-back
    rn = int((w >> 16) & 15);
    const int rd = int((w >> 12) & 15);
    if (rn == 15 || (((w >> 20) & 1) && rd == rn)) return false;
    offset = std::int32_t(w & 0xFFF) * (((w >> 23) & 1) ? 1 : -1);
    return true;
}

// --- the model and its regions ------------------------------------------------------------

struct tb_record {
    std::uint64_t start;
    std::uint64_t insns = 0, cycles = 0;
    std::size_t region = ~std::size_t(0); // the region these counts are of
};

struct watched {
    sa1110::insn i;
    tb_record* tb;
    int rn = -1; // calibration evidence
    std::int32_t offset = 0;
};

sa1110::core_shape shape = sa1110::sa1110_core;
sa1110::core* model = nullptr;
std::deque<tb_record> tbs;
std::deque<watched> insns;
std::mutex translating;

struct snapshot {
    sa1110::counts c;
    std::uint64_t accesses, misaligned;
};
snapshot opened{};
bool is_open = false;
std::size_t region = 0;
std::vector<tb_record*> touched;
tb_record* last_tb = nullptr;
std::uint64_t attributed_at = 0;

void attribute() {
    if (last_tb) last_tb->cycles += model->total.cycles - attributed_at;
    attributed_at = model->total.cycles;
}

void on_exec(unsigned int vcpu, void* udata) {
    if (vcpu != 0) return;
    watched* w = static_cast<watched*>(udata);
    attribute();
    if (w->rn >= 0)
        calibration_before(w->i, w->rn, w->offset);
    else
        cal.rn = -1;
    const bool multiply = w->i.k == sa1110::kind::multiply || w->i.k == sa1110::kind::long_multiply;
    const bool known = multiply && cal.regs;
    model->execute(w->i, known ? cal.regs[w->i.rs] : 0, known);
    if (is_open && w->tb->region != region) {
        w->tb->region = region;
        w->tb->insns = w->tb->cycles = 0;
        touched.push_back(w->tb);
    }
    ++w->tb->insns;
    last_tb = is_open ? w->tb : nullptr;
}

void on_model_access(unsigned int vcpu, qemu_plugin_meminfo_t info, std::uint64_t vaddr,
                     void* udata) {
    ++accesses;
    on_access(vcpu, info, vaddr, udata);
    if (vcpu != 0) return;
    if (cal.rn >= 0) calibration_after(vaddr);
    model->access(std::uint32_t(vaddr), qemu_plugin_mem_is_store(info));
}

void on_begin(unsigned int vcpu, void* udata) {
    if (vcpu != 0) return;
    attribute();
    if (udata) model->make_cold();
    model->forget_previous();
    opened = {model->total, accesses.load(), misaligned.load()};
    first_misaligned = 0;
    is_open = true;
    ++region;
    touched.clear();
    last_tb = nullptr;
}

void on_end(unsigned int vcpu, void*) {
    if (vcpu != 0 || !is_open) return;
    attribute();
    last_tb = nullptr;
    is_open = false;
    const sa1110::counts& n = model->total;
    const sa1110::counts& o = opened.c;
    char line[512];
    std::snprintf(line, sizeof line,
                  "region %zu insns %" PRIu64 " cycles %" PRIu64 " reads %" PRIu64
                  " read_misses %" PRIu64 " writes %" PRIu64 " buffered %" PRIu64
                  " fetch_misses %" PRIu64 " interlocks %" PRIu64 " buffer_stalls %" PRIu64
                  " miss_stalls %" PRIu64 " accesses %" PRIu64 " misaligned %" PRIu64
                  " first 0x%" PRIx64 " rs_known %d\n",
                  region - 1, n.insns - o.insns, n.cycles - o.cycles, n.reads - o.reads,
                  n.read_misses - o.read_misses, n.writes - o.writes,
                  n.buffered_writes - o.buffered_writes, n.fetch_misses - o.fetch_misses,
                  n.interlock_cycles - o.interlock_cycles,
                  n.buffer_stall_cycles - o.buffer_stall_cycles,
                  n.miss_stall_cycles - o.miss_stall_cycles, accesses.load() - opened.accesses,
                  misaligned.load() - opened.misaligned, first_misaligned.load(),
                  cal.regs ? 1 : 0);
    std::string text = line;
    for (const tb_record* t : touched) {
        std::snprintf(line, sizeof line, "tb %zu 0x%" PRIx64 " insns %" PRIu64 " cycles %" PRIu64 "\n",
                      region - 1, t->start, t->insns, t->cycles);
        text += line;
    }
    put(text);
}

// --- the alignment watch ------------------------------------------------------------------

// Run on every load and store of the guest: without a model no region reads
// the count of accesses (on_model_access keeps it), and an atomic add here
// was most of the time a guest took under the watch.
void on_access(unsigned int, qemu_plugin_meminfo_t info, std::uint64_t vaddr, void* udata) {
    const std::uint64_t size = std::uint64_t(1) << qemu_plugin_mem_size_shift(info);
    if ((vaddr & (size - 1)) == 0) return;
    const std::uint64_t pc = udata ? static_cast<watched*>(udata)->i.address : 0;
    std::uint64_t none = 0;
    first_misaligned.compare_exchange_strong(none, pc);
    ++misaligned;
    if (misaligned_lines.fetch_add(1) >= most_misaligned_lines) return;
    char line[128];
    std::snprintf(line, sizeof line, "misaligned %" PRIu64 " %s pc 0x%" PRIx64 " addr 0x%" PRIx64 "\n",
                  size, qemu_plugin_mem_is_store(info) ? "store" : "load", pc, vaddr);
    put(line);
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    const std::lock_guard<std::mutex> lock(translating);
    const std::size_t n = qemu_plugin_tb_n_insns(tb);
    tb_record* record = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
        qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, k);
        const std::uint64_t vaddr = qemu_plugin_insn_vaddr(insn);
        std::uint32_t word = 0;
        if (qemu_plugin_insn_size(insn) == 4) std::memcpy(&word, qemu_plugin_insn_data(insn), 4);
        if (word == mark_begin || word == mark_begin_cold || word == mark_end) {
            if (model)
                qemu_plugin_register_vcpu_insn_exec_cb(
                    insn, word == mark_end ? on_end : on_begin, QEMU_PLUGIN_CB_NO_REGS,
                    word == mark_begin_cold ? reinterpret_cast<void*>(1) : nullptr);
            continue;
        }
        if (!record) record = &tbs.emplace_back(tb_record{vaddr});
        watched& w = insns.emplace_back(watched{sa1110::decode(word, std::uint32_t(vaddr)), record});
        if (!model) {
            qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS,
                                             QEMU_PLUGIN_MEM_RW, &w);
            continue;
        }
        const bool multiply =
            w.i.k == sa1110::kind::multiply || w.i.k == sa1110::kind::long_multiply;
        if (!calibrating() || !calibration_evidence(word, w.rn, w.offset)) w.rn = -1;
        const bool registers = multiply || w.rn >= 0;
        qemu_plugin_register_vcpu_insn_exec_cb(
            insn, on_exec, registers ? QEMU_PLUGIN_CB_R_REGS : QEMU_PLUGIN_CB_NO_REGS, &w);
        qemu_plugin_register_vcpu_mem_cb(insn, on_model_access, QEMU_PLUGIN_CB_NO_REGS,
                                         QEMU_PLUGIN_MEM_RW, &w);
    }
}

bool take_argument(const char* arg) {
    if (std::strncmp(arg, "out=", 4) == 0) {
        // $TMPDIR/ at its start is the folder the guest is given as TMPDIR.
        std::string path = arg + 4;
        const char* tmp = std::getenv("TMPDIR");
        if (path.rfind("$TMPDIR/", 0) == 0) path = std::string(tmp ? tmp : "/tmp") + path.substr(7);
        out_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC,
                        0600);
        // The guest runs on without the lines: what reads them finds none.
        if (out_fd < 0) {
            std::fprintf(stderr, "device watch: cannot create %s: %s\n", path.c_str(),
                         std::strerror(errno));
            out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
        return true;
    }
    if (std::strncmp(arg, "model=", 6) == 0) {
        const char* name = arg + 6;
        if (std::strcmp(name, "off") == 0) return true;
        if (std::strcmp(name, sa1110::sa1110_core.name) == 0)
            shape = sa1110::sa1110_core;
        else if (std::strcmp(name, sa1110::xscale_core.name) == 0)
            shape = sa1110::xscale_core;
        else
            return false;
        static sa1110::core core(shape);
        model = &core;
        return true;
    }
    return false;
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
    if (info->system_emulation) return -1;
    for (int i = 0; i < argc; ++i)
        if (!take_argument(argv[i])) {
            std::fprintf(stderr, "device watch: cannot use the argument %s\n", argv[i]);
            return -1;
        }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    return 0;
}
