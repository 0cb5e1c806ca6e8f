// The plug-in's entry points on a host canvas, on the StrongARM, with tiny
// stand-ins for the game-input and class libraries linked in: the paint with
// the switch off and on against the same steps through the reference model,
// taps on and off the button, the stored setting, attach and detach.
#include "plugin/attach.h"
#include "raster/canvas.h"
#include "classlib_app.h"
#include "classlib_module.h"
#include "freestanding.h"
#include "gx.h"
#include "plg.h"
#include "raster_reference.h"

#include <cstdint>
#include <cstring>

extern "C" {
std::int32_t plg_valid(void);
std::int32_t plg_init(host_context* context);
const char* plg_info(void);
void plg_destroy(void);
void plg_update_submenu(void);
std::int32_t plg_submenu_up(std::int32_t x, std::int32_t y);
}

// --- Stand-ins ------------------------------------------------------------------------

namespace {
int gx_opens = 0, gx_closes = 0;
int stored = 0, writes = 0;
int module_inits = 0, module_terms = 0, links = 0, refuse_init = 0;
struct cl_app_record {
    int unused;
} the_app;
} // namespace

extern "C" {
int GXOpenInput(void) { return ++gx_opens; }
int GXCloseInput(void) { return ++gx_closes; }
cl_app* cl_current_app(void) { return reinterpret_cast<cl_app*>(&the_app); }
int cl_app_get_profile_int(cl_app*, const char16_t* section, const char16_t* entry, int fallback) {
    const bool ours = section[0] == u'p' && entry[0] == u'e' && entry[5] == u'e' && entry[6] == 0;
    return ours ? stored : fallback;
}
int cl_app_write_profile_int(cl_app*, const char16_t*, const char16_t*, int value) {
    ++writes;
    stored = value;
    return 1;
}
int cl_ext_module_init(cl_ext_module* module, void* instance) {
    ++module_inits;
    if (refuse_init != 0) return 0;
    module->instance = instance;
    module->initialised = 1;
    return 1;
}
void* cl_ext_link_create(cl_ext_module* module, int) {
    ++links;
    return module;
}
void cl_ext_module_term(cl_ext_module*, int) { ++module_terms; }
}

// --- Checks ---------------------------------------------------------------------------

namespace {

constexpr std::int32_t width = PLG_CANVAS_WIDTH, height = PLG_CANVAS_HEIGHT;
constexpr std::int32_t bytes = PLG_CANVAS_BYTES;
alignas(4) std::uint8_t canvas[bytes], want[bytes];
alignas(4) unsigned char context[PLG_CONTEXT_MIN_SIZE_32];

void fill(fs::rng& g) {
    for (auto& b : canvas) b = std::uint8_t(g.next() >> 24);
    std::memcpy(want, canvas, bytes);
}

// The paint as the plug-in's description gives it, through the reference.
void reference_paint(bool on) {
    ref_canvas_copy_rop(want, width, height, 180, 820, 50, 20, want, width, height, 150, 240,
                        rop_srccopy, bytes, bytes);
    if (!on) ref_canvas_grey(want, width, height, 180, 820, 50, 20, bytes);
    ref_canvas_blend(want, width, height, 195, 825, 40, 10, want, width, height, 150, 550,
                     blend_multiply, bytes, bytes);
    if (on) {
        ref_canvas_blend(want, width, height, 183, 825, 10, 10, want, width, height, 220, 160,
                         blend_multiply, bytes, bytes);
    }
}

void expect(bool ok, const char* what, std::int64_t a = 0, std::int64_t b = 0) {
    if (!ok) fs::fail("plugin", what, a, b);
}

void paint_matches(bool on, const char* what) {
    plg_update_submenu();
    reference_paint(on);
    for (std::int32_t i = 0; i < bytes; ++i) {
        if (canvas[i] != want[i]) {
            expect(false, what, i, canvas[i]);
            return;
        }
    }
}

} // namespace

void check_plugin() {
    // Attach registers the module and makes its link; a refused registration
    // refuses the load; detach unregisters.
    expect(attach_notify(context, loader_reason::process_attach) == 1, "attach");
    expect(module_inits == 1 && links == 1, "attach registers and links", module_inits, links);
    refuse_init = 1;
    expect(attach_notify(context, loader_reason::process_attach) == 0, "refused attach");
    expect(links == 1, "no link after a refused attach", links);
    refuse_init = 0;

    expect(std::strcmp(plg_info(), "ZAD Ezedov") == 0, "plg_info");
    // Painting before init draws nothing.
    fs::rng g{777};
    fill(g);
    plg_update_submenu();
    expect(std::memcmp(canvas, want, bytes) == 0, "paint before init draws nothing");

    std::memcpy(context + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, 4);
    std::uint8_t* pixels = canvas;
    std::memcpy(context + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
    expect(plg_valid() == 3, "plg_valid");
    expect(plg_init(reinterpret_cast<host_context*>(context)) == 1, "plg_init");
    expect(gx_opens == 0, "switch off: no input opened", gx_opens);
    paint_matches(false, "paint, switch off (byte, value)");

    // Taps: off the button (its edges are outside), then on it.
    constexpr std::int32_t misses[][2] = {{180, 100}, {230, 100}, {200, 90}, {200, 110},
                                          {int(0x80000000u), 100}, {0x7fffffff, 0x7fffffff}};
    for (const auto& m : misses) expect(plg_submenu_up(m[0], m[1]) == 0, "tap off the button", m[0], m[1]);
    expect(writes == 0, "a miss stores nothing", writes);
    expect(plg_submenu_up(200, 100) == 2, "tap on the button");
    expect(gx_opens == 1 && stored == 1 && writes == 1, "switch on: input opened, 1 stored", gx_opens, stored);
    fill(g);
    paint_matches(true, "paint, switch on (byte, value)");

    // The stored setting is applied again at init; off again closes the input.
    expect(plg_init(reinterpret_cast<host_context*>(context)) == 1 && gx_opens == 2, "init applies the setting", gx_opens);
    expect(plg_submenu_up(181, 109) == 2 && gx_closes == 1 && stored == 0, "switch off again", gx_closes, stored);
    fill(g);
    paint_matches(false, "paint, switched off again (byte, value)");

    // A short canvas: the paint is clipped, never past its end.
    const std::int32_t short_bytes = 820 * width * 3;
    std::memcpy(context + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &short_bytes, 4);
    fill(g);
    plg_update_submenu();
    ref_canvas_copy_rop(want, width, height, 180, 820, 50, 20, want, width, height, 150, 240,
                        rop_srccopy, short_bytes, short_bytes);
    ref_canvas_grey(want, width, height, 180, 820, 50, 20, short_bytes);
    ref_canvas_blend(want, width, height, 195, 825, 40, 10, want, width, height, 150, 550,
                     blend_multiply, short_bytes, short_bytes);
    expect(std::memcmp(canvas, want, bytes) == 0, "paint on a short canvas");

    plg_destroy();
    expect(attach_notify(context, loader_reason::process_detach) == 1 && module_terms == 1, "detach", module_terms);
}
