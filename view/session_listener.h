// What plghost view shows of its plug-in's session besides the canvas: the
// switch's last stored value, for the window's title, learnt from the
// session's setting events; and where the session is, for a crash's message.
#pragma once

#include <string>

#include "host/session.h"

namespace view {

class view_listener : public host::session_listener {
  public:
    // "section/entry = value" of the last read, or of the last write that
    // was stored, a read's reason after it; in the trace's escapes, as the
    // names are the plug-in's bytes. Empty before any.
    const std::string& stored() const { return stored_; }
    // Forgets it, for a plug-in loaded again.
    void clear() { stored_.clear(); }

    // "in plg_init" while a call runs, "while loading" or "while unloading"
    // while the library is; empty between them.
    const std::string& where() const { return where_; }

    void setting(const host::setting_event& e) override;
    void before_load(const std::string&) override { where_ = "while loading"; }
    void after_load(const std::string&, const host::load_result&) override { where_.clear(); }
    void before_call(const host::plugin_call& c) override {
        where_ = std::string("in ") + host::entry_point_name(c.what);
    }
    void after_call(const host::plugin_call&) override { where_.clear(); }
    void before_unload() override { where_ = "while unloading"; }
    void after_unload() override { where_.clear(); }

  private:
    std::string stored_, where_;
};

} // namespace view
