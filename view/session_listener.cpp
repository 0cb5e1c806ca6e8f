#include "view/session_listener.h"

#include "host/escape.h"

namespace view {

void view_listener::setting(const host::setting_event& e) {
    // A failed write leaves the store as it was, and so the title.
    if (e.write && !e.ok) return;
    std::string text = e.key() + " = " + std::to_string(e.value);
    if (!e.write && !e.reason.empty()) text += " (" + e.reason + ")";
    stored_ = host::printable_bytes(text);
}

} // namespace view
