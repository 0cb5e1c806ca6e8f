// A cycle model of the StrongARM SA-1110 (and, with its caches, of an early
// XScale), fed one executed instruction and one memory access at a time by
// the device watch (device_watch.cpp). Each timing is a named constant;
// docs/benchmark.md gives their sources and says which are assumptions.
//
// What it models: one cycle an instruction, one more for a register-
// controlled shift; a load whose result the next instruction reads stalls
// it a cycle; MUL/MLA take 1 to 3 cycles by the significant bits of Rs (12
// a cycle), the long forms one more, and a next instruction that reads the
// product waits a cycle; LDM/STM take max(N, 2); a taken branch 2 more; the
// I- and D-caches (32-byte lines, round-robin replacement), the D-cache
// write-back and allocating on reads only, a miss 36 cycles; stores that
// miss go to a write buffer of 8 entries of 16 bytes, which merges only the
// words of one STM (XScale: any store to an open entry), each entry taking
// the bus for a fixed time, and a line fill waits until the buffer is empty.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace sa1110 {

// --- the core's timings --------------------------------------------------------
inline constexpr unsigned issue_cycles = 1;
inline constexpr unsigned register_shift_cycles = 1;
inline constexpr unsigned load_use_cycles = 1;
inline constexpr unsigned multiply_bits_per_cycle = 12; // of Rs, early termination
inline constexpr unsigned multiply_most_cycles = 3;
inline constexpr unsigned long_multiply_extra_cycles = 1;   // assumption
inline constexpr unsigned multiply_result_use_cycles = 1;
inline constexpr unsigned block_transfer_least_cycles = 2; // LDM/STM: max(N, 2)
inline constexpr unsigned taken_branch_cycles = 2;

// --- the memory system -----------------------------------------------------------
inline constexpr unsigned line_bytes = 32;
inline constexpr unsigned miss_cycles = 36;              // a line fill from memory
inline constexpr unsigned write_buffer_entries = 8;
inline constexpr unsigned write_buffer_entry_bytes = 16;
inline constexpr unsigned write_buffer_drain_cycles = 8; // an entry on the bus: assumption
inline constexpr unsigned clock_mhz = 206;

struct cache_shape {
    unsigned bytes, ways;
};
struct core_shape {
    const char* name;
    cache_shape icache, dcache;
    bool coalescing; // the write buffer merges any store into an open entry
};
inline constexpr core_shape sa1110_core{"sa1110", {16384, 32}, {8192, 32}, false};
inline constexpr core_shape xscale_core{"xscale", {32768, 32}, {32768, 32}, true};

// --- one instruction, decoded once at translation ------------------------------------
enum class kind : std::uint8_t { plain, multiply, long_multiply, load, store, block_load, block_store };

struct insn {
    std::uint32_t address = 0;
    kind k = kind::plain;
    std::uint8_t base_cycles = issue_cycles; // known from the encoding alone
    std::uint8_t rs = 0;                     // a multiply's Rs
    bool unsigned_long = false;              // UMULL/UMLAL: no early termination on ones
    bool may_branch = false;                 // may write the pc
    std::uint16_t reads = 0;                 // the registers it reads, a bit each
    std::uint16_t writes = 0;                // the registers a multiply or a load writes
    std::int8_t last_load = -1;              // LDM's last register loaded
};

inline std::uint16_t reg_bit(std::uint32_t r) {
    return std::uint16_t(1u << (r & 15));
}

// The classes this model times, from an ARM-state word.
inline insn decode(std::uint32_t w, std::uint32_t address) {
    insn i;
    i.address = address;
    const std::uint32_t rn = (w >> 16) & 15, rd = (w >> 12) & 15, rs = (w >> 8) & 15, rm = w & 15;
    const bool load = (w >> 20) & 1;
    if ((w >> 28) == 0xF) { // the unconditional space: blx immediate, pld
        i.may_branch = (w & 0xFE000000) == 0xFA000000;
        return i;
    }
    switch ((w >> 25) & 7) {
    case 0:
        if ((w & 0x0FC000F0) == 0x00000090) { // MUL, MLA
            i.k = kind::multiply;
            i.rs = std::uint8_t(rs);
            i.reads = reg_bit(rm) | reg_bit(rs) | (((w >> 21) & 1) ? reg_bit(rd) : 0);
            i.writes = reg_bit(rn);
            return i;
        }
        if ((w & 0x0F8000F0) == 0x00800090) { // UMULL, UMLAL, SMULL, SMLAL
            i.k = kind::long_multiply;
            i.rs = std::uint8_t(rs);
            i.unsigned_long = !((w >> 22) & 1);
            i.reads = reg_bit(rm) | reg_bit(rs) | (((w >> 21) & 1) ? reg_bit(rd) | reg_bit(rn) : 0);
            i.writes = reg_bit(rd) | reg_bit(rn);
            return i;
        }
        if ((w & 0x0FFFFFF0) == 0x012FFF10) { // BX
            i.reads = reg_bit(rm);
            i.may_branch = true;
            return i;
        }
        if ((w & 0x0FB00FF0) == 0x01000090) { // SWP, SWPB
            i.k = kind::load;
            i.reads = reg_bit(rn) | reg_bit(rm);
            i.writes = reg_bit(rd);
            return i;
        }
        if ((w & 0x90) == 0x90 && (w & 0x60) != 0) { // halfword and signed transfers
            i.k = load ? kind::load : kind::store;
            i.reads = reg_bit(rn) | (((w >> 22) & 1) ? 0 : reg_bit(rm)) | (load ? 0 : reg_bit(rd));
            i.writes = load ? reg_bit(rd) : 0;
            i.may_branch = load && rd == 15;
            return i;
        }
        [[fallthrough]];
    case 1: { // data processing (register, register-shifted register, immediate)
        const std::uint32_t op = (w >> 21) & 15;
        const bool immediate = (w >> 25) & 1;
        if (op != 13 && op != 15) i.reads |= reg_bit(rn); // MOV and MVN have no Rn
        if (!immediate) {
            i.reads |= reg_bit(rm);
            if ((w >> 4) & 1) {
                i.reads |= reg_bit(rs);
                i.base_cycles += register_shift_cycles;
            }
        }
        i.may_branch = rd == 15 && (op < 8 || op > 11); // TST..CMN write nothing
        return i;
    }
    case 2:
    case 3:
        if (((w >> 25) & 1) && ((w >> 4) & 1)) return i; // media space, undefined on ARMv4
        i.k = load ? kind::load : kind::store;
        i.reads = reg_bit(rn) | (((w >> 25) & 1) ? reg_bit(rm) : 0) | (load ? 0 : reg_bit(rd));
        i.writes = load ? reg_bit(rd) : 0;
        i.may_branch = load && rd == 15;
        return i;
    case 4: {
        const std::uint16_t list = std::uint16_t(w & 0xFFFF);
        i.k = load ? kind::block_load : kind::block_store;
        i.reads = reg_bit(rn) | (load ? 0 : list);
        i.writes = load ? list : 0;
        for (int r = 15; r >= 0 && load; --r)
            if (list & (1u << r)) {
                i.last_load = std::int8_t(r);
                break;
            }
        i.may_branch = load && (list & 0x8000);
        return i;
    }
    case 5: // B, BL
        i.may_branch = true;
        return i;
    default: // coprocessors, SWI
        return i;
    }
}

// The cycles a multiply takes for that value of Rs: one for each 12 bits it
// needs, sign included (for UMULL/UMLAL leading zeros only).
inline unsigned multiply_cycles(std::uint32_t rs, bool unsigned_only) {
    unsigned cycles = 1;
    for (unsigned bits = multiply_bits_per_cycle; bits < 32 && cycles < multiply_most_cycles;
         bits += multiply_bits_per_cycle) {
        const std::uint32_t high = rs >> (bits - 1); // the bits above, and the sign bit below them
        const bool fits = high == 0 || (!unsigned_only && high == (0xFFFFFFFFu >> (bits - 1)));
        if (fits) break;
        ++cycles;
    }
    return cycles;
}

// --- the caches and the write buffer -----------------------------------------------------
class cache {
public:
    explicit cache(cache_shape shape)
        : ways_(shape.ways), sets_(shape.bytes / line_bytes / shape.ways),
          lines_(std::size_t(sets_) * ways_), next_(sets_, 0) {}
    struct line {
        std::uint32_t tag = 0;
        bool valid = false, dirty = false;
    };
    // The line holding address, or null.
    line* find(std::uint32_t address) {
        const std::uint32_t number = address / line_bytes;
        line* set = &lines_[std::size_t(number % sets_) * ways_];
        for (unsigned w = 0; w < ways_; ++w)
            if (set[w].valid && set[w].tag == number) return &set[w];
        return nullptr;
    }
    // Takes the next way of address's set round-robin for it; what was there
    // is returned, for a write back when it was dirty.
    line allocate(std::uint32_t address) {
        const std::uint32_t number = address / line_bytes;
        const std::uint32_t s = number % sets_;
        line& victim = lines_[std::size_t(s) * ways_ + next_[s]];
        next_[s] = (next_[s] + 1) % ways_;
        const line old = victim;
        victim = {number, true, false};
        return old;
    }
    void clear() {
        for (line& l : lines_) l = line{};
        for (unsigned& n : next_) n = 0;
    }

private:
    unsigned ways_, sets_;
    std::vector<line> lines_;
    std::vector<unsigned> next_;
};

struct counts {
    std::uint64_t insns = 0, cycles = 0;
    std::uint64_t read_misses = 0, reads = 0, writes = 0, buffered_writes = 0;
    std::uint64_t fetch_misses = 0;
    std::uint64_t interlock_cycles = 0, buffer_stall_cycles = 0, miss_stall_cycles = 0;
};

class core {
public:
    explicit core(const core_shape& shape = sa1110_core)
        : shape_(shape), icache_(shape.icache), dcache_(shape.dcache) {}

    counts total;

    // Caches and write buffer empty, as after a flush; nothing pending.
    void make_cold() {
        icache_.clear();
        dcache_.clear();
        pending_.clear();
        bus_free_ = 0;
        forget_previous();
    }
    // What links one instruction to the next forgotten (a region starts).
    void forget_previous() {
        previous_ = nullptr;
        load_pending_ = multiply_pending_ = 0;
        fetch_line_ = ~0u;
    }

    // i is about to execute; rs is its Rs when it is a multiply (read from
    // the guest's registers), rs_known false when it could not be read.
    void execute(const insn& i, std::uint32_t rs = 0, bool rs_known = false) {
        std::uint64_t c = i.base_cycles;
        if (previous_) {
            if (previous_->may_branch && i.address != previous_->address + 4)
                c += taken_branch_cycles;
            if (i.reads & (load_pending_ | multiply_pending_)) {
                c += load_use_cycles; // one cycle whichever result it waits for
                total.interlock_cycles += load_use_cycles;
            }
        }
        load_pending_ = multiply_pending_ = 0;
        if (i.k == kind::multiply || i.k == kind::long_multiply) {
            c += (rs_known ? multiply_cycles(rs, i.unsigned_long) : multiply_most_cycles) - 1;
            if (i.k == kind::long_multiply) c += long_multiply_extra_cycles;
            multiply_pending_ = i.writes;
        }
        const std::uint32_t line = i.address / line_bytes;
        if (line != fetch_line_) {
            fetch_line_ = line;
            if (!icache_.find(i.address)) {
                icache_.allocate(i.address);
                ++total.fetch_misses;
                c += miss_cycles;
                total.miss_stall_cycles += miss_cycles;
            }
        }
        total.cycles += c;
        ++total.insns;
        previous_ = &i;
        accesses_ = 0;
    }

    // A load or store of the instruction execute last saw.
    void access(std::uint32_t address, bool store) {
        const insn* i = previous_;
        const bool block = i && (i->k == kind::block_load || i->k == kind::block_store);
        // LDM/STM: max(N, 2), its first access the second cycle.
        if (block && (accesses_ == 0 || accesses_ >= block_transfer_least_cycles))
            total.cycles += 1;
        ++accesses_;
        if (store)
            write(address, block);
        else
            read(address, i, block);
    }

private:
    void read(std::uint32_t address, const insn* i, bool block) {
        ++total.reads;
        if (i) {
            if (block)
                load_pending_ = i->last_load >= 0 ? reg_bit(std::uint32_t(i->last_load)) : 0;
            else if (i->k == kind::load)
                load_pending_ = i->writes;
        }
        if (dcache_.find(address)) return;
        ++total.read_misses;
        // The fill waits for the write buffer to empty, then takes the bus.
        drain_done_by(total.cycles);
        const std::uint64_t start = std::max<std::uint64_t>(total.cycles, bus_free_);
        pending_.clear();
        const std::uint64_t stall = start - total.cycles + miss_cycles;
        total.cycles += stall;
        total.miss_stall_cycles += stall;
        bus_free_ = total.cycles;
        const cache::line old = dcache_.allocate(address);
        if (old.valid && old.dirty) // the cast-out line: two entries of the buffer
            for (std::uint32_t k = 0; k < line_bytes; k += write_buffer_entry_bytes)
                buffer(old.tag * line_bytes + k, false);
    }

    void write(std::uint32_t address, bool block) {
        ++total.writes;
        if (cache::line* l = dcache_.find(address)) {
            l->dirty = true;
            return;
        }
        buffer(address, block);
    }

    // A store that missed the cache: into the entry it may merge with, or a
    // new one, waiting for the oldest to leave when all are taken.
    void buffer(std::uint32_t address, bool block) {
        const std::uint32_t entry = address / write_buffer_entry_bytes;
        drain_done_by(total.cycles);
        if (!pending_.empty() && pending_.back().entry == entry &&
            (shape_.coalescing || (block && pending_.back().owner == total.insns)))
            return;
        if (pending_.size() == write_buffer_entries) {
            const std::uint64_t stall = pending_.front().done - total.cycles;
            total.cycles += stall;
            total.buffer_stall_cycles += stall;
            pending_.pop_front();
        }
        ++total.buffered_writes;
        const std::uint64_t start = std::max<std::uint64_t>(total.cycles, bus_free_);
        bus_free_ = start + write_buffer_drain_cycles;
        pending_.push_back({entry, bus_free_, block ? total.insns : 0});
    }

    void drain_done_by(std::uint64_t now) {
        while (!pending_.empty() && pending_.front().done <= now) pending_.pop_front();
    }

    struct entry {
        std::uint32_t entry;
        std::uint64_t done;  // when it has left for memory
        std::uint64_t owner; // the STM it holds words of (its number), 0 for others
    };
    core_shape shape_;
    cache icache_, dcache_;
    std::deque<entry> pending_;
    std::uint64_t bus_free_ = 0;
    const insn* previous_ = nullptr;
    std::uint16_t load_pending_ = 0, multiply_pending_ = 0;
    std::uint32_t fetch_line_ = ~0u;
    unsigned accesses_ = 0; // of the instruction executing
};

} // namespace sa1110
