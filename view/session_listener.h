// What plghost view shows of its plug-in's session besides the canvas: the
// switch's last stored value, for the window's title, learnt from the
// session's setting events.
#pragma once

#include <string>

#include "host/session.h"

class view_listener : public session_listener {
  public:
    // "section/entry = value" of the last read, or of the last write that
    // was stored, a read's reason after it; in the trace's escapes, as the
    // names are the plug-in's bytes. Empty before any.
    const std::string& stored() const { return stored_; }
    // Forgets it, for a plug-in loaded again.
    void clear() { stored_.clear(); }

    void setting(const setting_event& e) override;

  private:
    std::string stored_;
};
