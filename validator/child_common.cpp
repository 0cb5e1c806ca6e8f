/*
 * Fixes the head and tail limits of the sinks run_child fills.
 */
#include "validator/child_common.h"

namespace validate {

child_output output_sink() {
    return child_output(256 << 10, 256 << 10);
}

child_output report_sink() {
    return child_output(64 << 10, 1 << 20);
}

} // namespace validate
