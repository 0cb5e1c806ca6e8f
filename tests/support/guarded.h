// A buffer placed between inaccessible pages, so that a read or write one byte
// before its start or one byte past its end faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

class guarded_buffer {
  public:
    // A page can guard only one end exactly: by default the bytes end right at
    // the upper guard page (an overrun faults); against_start puts them right
    // after the lower one (an underrun faults). Size 0 is a pointer at a guard.
    enum class place { against_end, against_start };
    explicit guarded_buffer(std::size_t size, place where = place::against_end);
    ~guarded_buffer();
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void* map_ = nullptr;
    std::size_t map_size_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};
