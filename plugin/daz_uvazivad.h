// What this plug-in is, as opposed to what plg.h requires of every plug-in:
// its name, its stored switch, where its button takes taps and where the
// host keeps the artwork it paints from. docs/daz_uvazivad.md describes it.
#pragma once

#include <cstdint>

namespace daz_uvazivad {

inline constexpr char display_name[] = "ZAD Ezedov";

// The switch, one integer in the host application's settings.
inline constexpr char16_t setting_section[] = u"plugin_daz_uvazivad";
inline constexpr char16_t setting_entry[] = u"enable";

struct rect {
    std::int32_t x, y, w, h;
};

// A tap hits the button when hit.x < x < hit.x + hit.w and likewise for y
// (both bounds exclusive), in sub-menu coordinates.
inline constexpr rect hit{180, 90, 50, 20};

// Canvas rectangles: the artwork the host keeps, and where the button goes.
inline constexpr rect face_art{150, 240, 50, 20};
inline constexpr rect face{180, 820, 50, 20};
inline constexpr rect label_art{150, 550, 40, 10};
inline constexpr rect label{195, 825, 40, 10};
inline constexpr rect on_mark_art{220, 160, 10, 10};
inline constexpr rect on_mark{183, 825, 10, 10};

} // namespace daz_uvazivad
