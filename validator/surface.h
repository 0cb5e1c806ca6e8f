// The memory a check hands the plug-in: bytes between inaccessible guard
// pages (os/guarded_memory.h), and a context record with the canvas it
// points at, laid out so that a stray read or write faults or shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plg.h"
#include "os/guarded_memory.h"
#include "validator/fault_watch.h"

namespace validate {

// Bytes between guard pages, flush against the upper one (against_end: an
// overrun faults) or the lower one (an underrun faults); size 0 is a pointer
// at a guard. The rest of their accessible pages (the slack) holds a pattern,
// so that a stray write there shows too.
class guarded_memory {
  public:
    guarded_memory(std::size_t size, bool against_end);
    ~guarded_memory();
    guarded_memory(const guarded_memory&) = delete;
    guarded_memory& operator=(const guarded_memory&) = delete;
    std::uint8_t* data() const { return block_.data; }
    std::size_t size() const { return block_.size; }
    bool slack_intact() const;
    void protect(bool accessible);
    // Has a fault in this block's guard pages said as one in a kind
    // (fault_watch.h), until the block goes.
    void watch(watched_kind kind);
    void watch_length(std::int32_t length) { validate::watch_length(slot_, length); }

  private:
    os::guarded_block block_;
    int slot_ = -1;
};

// A context record and the canvas it points at. The record ends flush against
// a guard page; the canvas is flush against the upper guard page or the lower.
class surface {
  public:
    explicit surface(bool canvas_against_end = true, std::size_t canvas_size = PLG_CANVAS_BYTES);
    ~surface();
    surface(const surface&) = delete;
    surface& operator=(const surface&) = delete;
    host_context* record() const { return reinterpret_cast<host_context*>(record_.data()); }
    std::uint8_t* canvas() const { return canvas_.data(); }
    std::size_t canvas_size() const { return canvas_.size(); }
    std::vector<std::uint8_t> pixels() const;
    // Fills the canvas from the start of pixels.
    void set_pixels(const std::vector<std::uint8_t>& pixels);
    // The value the record gives as canvas_bytes.
    void set_length(std::int32_t bytes);
    // Empty when the record, and the slack around it and the canvas, are as
    // the harness left them; else what changed.
    std::string damage() const;
    void protect(bool accessible);

  private:
    void write_record();
    guarded_memory record_;
    guarded_memory canvas_;
    std::vector<std::uint8_t> expected_;
};

// When addr is the address of a live surface's record or canvas that lies
// above 4 GiB, cut to 32 bits (zero- or sign-extended): writes into text (of
// size bytes, NUL-terminated) what it was meant for, "the context record
// lies above 4 GiB: ...", and returns true. Safe in a signal handler.
bool truncated_pointer(std::uintptr_t addr, char* text, std::size_t size);

} // namespace validate
