// A child's output as run_child keeps it: all of it up to a limit, else its
// first and last parts, so that both how it began and how it ended are seen
// however much it writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace os {

class child_output {
  public:
    explicit child_output(std::size_t head_limit, std::size_t tail_limit)
        : head_limit_(head_limit), tail_limit_(tail_limit) {}

    void add(const char* data, std::size_t n) {
        const std::size_t to_head = std::min(n, head_limit_ - std::min(head_limit_, head_.size()));
        head_.append(data, to_head);
        data += to_head;
        n -= to_head;
        if (n == 0) return;
        tail_.append(data, n);
        // Trimmed in steps, so that a flood costs a copy now and then, not on every read.
        if (tail_.size() > 2 * tail_limit_) {
            const std::size_t cut = tail_.size() - tail_limit_;
            left_out_ += cut;
            tail_.erase(0, cut);
        }
    }

    std::string text() const {
        std::size_t left_out = left_out_;
        std::string tail = tail_;
        if (tail.size() > tail_limit_) {
            left_out += tail.size() - tail_limit_;
            tail.erase(0, tail.size() - tail_limit_);
        }
        if (left_out == 0) return head_ + tail;
        // The marker on lines of its own: the tail starts at a line's start.
        const auto newline = tail.find('\n');
        if (newline != std::string::npos) {
            left_out += newline + 1;
            tail.erase(0, newline + 1);
        }
        return head_ + (head_.empty() || head_.back() == '\n' ? "" : "\n") + "[... " +
               std::to_string(left_out) + " bytes left out ...]\n" + tail;
    }

  private:
    std::size_t head_limit_, tail_limit_;
    std::string head_, tail_;
    std::size_t left_out_ = 0;
};

} // namespace os
