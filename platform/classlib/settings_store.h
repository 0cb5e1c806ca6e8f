// Where an application object keeps its integer settings. The desktop build
// keeps them in a settings file (a GLib key file); another platform can put
// its own store behind the same two calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "classlib_app.h"

namespace classlib {

// value is what the read returns. reason says why it is the default although
// the store holds something (unreadable, unparseable, not an integer); it is
// empty when the value came from the store or the entry is simply absent.
struct read_outcome {
    int value;
    std::string reason;
};

// reason is empty exactly when ok.
struct write_outcome {
    bool ok;
    std::string reason;
};

class settings_store {
  public:
    virtual ~settings_store() = default;
    virtual read_outcome read_int(std::u16string_view section, std::u16string_view entry,
                                  int default_value) = 0;
    // A failed write leaves the store as it was.
    virtual write_outcome write_int(std::u16string_view section, std::u16string_view entry,
                                    int value) = 0;
};

// Settings in the settings file at path (UTF-8), a GLib key file: group =
// section, key = entry; a write waits at most lock_wait_ms for another
// writer's lock. POSIX builds only.
std::unique_ptr<settings_store> make_keyfile_store(std::string path, unsigned lock_wait_ms);

// Settings in the registry of the current user: key Software\<key_name>\<section>,
// value <entry> as a REG_DWORD. Windows builds only; null for an unusable
// registry key.
std::unique_ptr<settings_store> make_registry_store(std::u16string key_name);

// Makes a new application object with store the current one, replacing and
// destroying the one installed before. Null (and nothing replaced) without a
// store.
cl_app* install_app(std::unique_ptr<settings_store> store);

} // namespace classlib
