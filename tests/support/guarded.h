// A buffer placed between inaccessible pages, so that a read or write one byte
// before its start or one byte past its end faults at once: the validator's
// guarded memory, which hands a plug-in its canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "validator/surface.h"

class guarded_buffer {
  public:
    // A page can guard only one end exactly: by default the bytes end right at
    // the upper guard page (an overrun faults); against_start puts them right
    // after the lower one (an underrun faults). Size 0 is a pointer at a guard.
    enum class place { against_end, against_start };
    explicit guarded_buffer(std::size_t size, place where = place::against_end)
        : memory_(size, where == place::against_end) {}

    std::uint8_t* data() const { return memory_.data(); }
    std::size_t size() const { return memory_.size(); }

  private:
    validate::guarded_memory memory_;
};
