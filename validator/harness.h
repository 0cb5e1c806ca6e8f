// What a validate check runs inside: a harness that hands the plug-in its
// context record and canvas between inaccessible guard pages, with a settings
// store of its own and observers on everything the plug-in asks of the platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "classlib_app.h"
#include "plg.h"
#include "host/session.h"
#include "os/guarded_memory.h"
#include "validator/process.h"

namespace validate {

// SKIP: the check tests a habit that only some plug-ins have (registering
// with the class library, keeping a setting), and this one does not show it.
// PASS, SKIP and WARN pass; under --strict a WARN fails.
enum class verdict { pass, skip, warn, fail, crash, timeout };
const char* verdict_name(verdict v);
bool verdict_passes(verdict v, bool strict);

struct result {
    verdict v = verdict::pass;
    std::string message;
};
inline result pass(std::string m) { return {verdict::pass, std::move(m)}; }
inline result skip(std::string m) { return {verdict::skip, std::move(m)}; }
inline result warn(std::string m) { return {verdict::warn, std::move(m)}; }
inline result fail(std::string m) { return {verdict::fail, std::move(m)}; }

// Printed by a child before each step of a check and each call into the
// plug-in, so that the validator can say where a crash or a hang happened.
// Lines start with report_prefix; what follows is escaped with
// report_escape, so that no byte of the plug-in's (a newline in its name)
// can end a line early and start a forged one.
inline constexpr const char report_prefix[] = "@validate ";
// Backslash, newline and carriage return as \\, \n and \r; report_unescape
// undoes it.
std::string report_escape(const std::string& text);
std::string report_unescape(const std::string& text);
// The verdict a name stands for; fail for an unknown name.
verdict verdict_from_name(const std::string& name);
// Where a child's notes and verdict go: the report channel the validator
// gave it, which the plug-in's own output cannot fill or garble.
std::FILE* report_stream();
void note_step(const std::string& what);
// Off: notes go nowhere (a check run in the validator's own process, or the
// plug-in looked at by plghost info).
void keep_notes(bool on);
void note_call(const std::string& what);

// Deterministic on every platform and standard library, so a seed replays.
class rng {
  public:
    explicit rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : std::uint32_t(next() % n); }
    std::int32_t between(std::int32_t lo, std::int32_t hi) { // inclusive
        return std::int32_t(std::int64_t(lo) + std::int64_t(next() % (std::uint64_t(std::int64_t(hi) - lo) + 1)));
    }

  private:
    std::uint64_t state_;
};

// Bytes between guard pages; the rest of their accessible pages (the slack)
// holds a pattern, so that a stray write there shows too.
class guarded_memory {
  public:
    guarded_memory(std::size_t size, bool against_end);
    ~guarded_memory();
    guarded_memory(const guarded_memory&) = delete;
    guarded_memory& operator=(const guarded_memory&) = delete;
    std::uint8_t* data() const { return block_.data; }
    std::size_t size() const { return block_.size; }
    bool slack_intact() const;
    void protect(bool accessible);

  private:
    os::guarded_block block_;
};

// A context record and the canvas it points at. The record ends flush against
// a guard page; the canvas is flush against the upper guard page or the lower.
class surface {
  public:
    explicit surface(bool canvas_against_end = true, std::size_t canvas_size = PLG_CANVAS_BYTES);
    host_context* record() const { return reinterpret_cast<host_context*>(record_.data()); }
    std::uint8_t* canvas() const { return canvas_.data(); }
    std::size_t canvas_size() const { return canvas_.size(); }
    std::vector<std::uint8_t> pixels() const;
    // Fills the canvas from the start of pixels.
    void set_pixels(const std::vector<std::uint8_t>& pixels);
    // The value the record gives as canvas_bytes.
    void set_length(std::int32_t bytes);
    // Empty when the record, and the slack around it and the canvas, are as
    // the harness left them; else what changed.
    std::string damage() const;
    void protect(bool accessible);

  private:
    void write_record();
    guarded_memory record_;
    guarded_memory canvas_;
    std::vector<std::uint8_t> expected_;
};

// The built-in sample canvas, with the artwork where a button reads it.
const std::vector<std::uint8_t>& sample_pixels();
// canvas_size bytes of seeded noise.
std::vector<std::uint8_t> random_pixels(std::uint64_t seed);

// The first offset at which a and b differ from `from` on, or -1.
long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      std::size_t from = 0);

// A file's bytes, all of them; nullopt when it cannot be opened.
std::optional<std::string> read_whole_file(const std::string& path);

// The plug-in's display name as read without trusting it: empty error when
// it is an address of a NUL-terminated string. A terminator further on than
// info_text_limit is taken for none: a host reading it would read on and on.
inline constexpr std::size_t info_text_limit = 65536;
// Longer names are no fault, but longer than a menu line shows.
inline constexpr std::size_t info_text_long = 255;
struct info_text {
    const char* address = nullptr;
    std::string text;
    std::string error;
};
info_text read_info(const char* address);

// What the harness throws when it cannot do its own work (make its temporary
// folder) after a plug-in was loaded in this process, which may have broken
// it: what() says so, in one line.
class harness_broken : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The harness a check drives the plug-in with: the host's session, with the
// harness listening to note each call on the report channel and to count what
// the plug-in asked of the platform, and a settings store of its own.
class harness : private session_listener {
  public:
    explicit harness(std::string plugin_path);
    ~harness() override;
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    const std::string& plugin_path() const { return plugin_; }
    const std::string& temp_dir() const { return dir_; }
    // The harness's own settings store: a key file in temp_dir(), or on Windows
    // a registry key of its own (see settings_place).
    const std::string& settings_place() const { return settings_; }
    // Installs the class library's settings at place (the harness's own by default).
    void install_settings(const std::string& place);
    // What the harness's own store holds; nullopt when it cannot be read.
    std::optional<std::string> settings_bytes() const;

    // The plug-in at plugin_path(), loaded; false with why not (a refusal too).
    bool load(std::string& error);
    load_result load() { return session_.load(plugin_); }
    void unload() { session_.unload(); }
    bool loaded() const { return session_.loaded(); }

    surface& main() { return *main_; }
    std::int32_t valid();
    std::int32_t init();
    std::int32_t init(surface& s);
    std::int32_t init(host_context* record);
    const char* info();
    void destroy();
    void paint();
    std::int32_t tap(std::int32_t x, std::int32_t y);
    // Canvas pixels, main surface reset, length full, then one paint.
    std::vector<std::uint8_t> paint_from(const std::vector<std::uint8_t>& pixels);

    // Taps over a grid are too many to note one by one.
    bool quiet_taps = false;

    // What the plug-in asked of the platform.
    int reads = 0, writes = 0, gx_calls = 0;
    int registrations = 0, unregistrations = 0;
    void* last_instance = nullptr;
    // The section and entry of its last settings read or write.
    std::u16string section, entry;

  private:
    void before_load(const std::string& path) override;
    void before_call(const plugin_call& c) override;
    void before_unload() override;
    void game_input(bool open) override;
    void setting(const setting_event& e) override;
    void registration(bool registered, void* instance) override;

    std::string plugin_;
    std::string dir_, settings_;
    plugin_session session_;
    std::unique_ptr<surface> main_;
};

struct point {
    std::int32_t x, y;
};
// A point where a tap returns 2, found by tapping a grid over the canvas.
// The switch ends as it began, having been stored at least twice.
std::optional<point> find_hit(harness& h);

// --- What differs by platform ------------------------------------------------
// settings_keyfile.cpp and exports_elf.cpp, or settings_registry.cpp and
// exports_pe.cpp, chosen by the build.

// The names the platform's things go by in reports.
struct platform_words {
    const char* load;         // "dlopen with RTLD_NOW"
    const char* loads;        // "loads with RTLD_NOW"
    const char* symbol;       // "dynamic symbol": what a plug-in exports
    const char* symbol_table; // "dynamic symbol table": where they are listed
    const char* store;        // "settings file": where settings are kept
};
extern const platform_words words;

// Run by a child before its check: on Windows a crash then ends the process at
// once with its exception code, rather than in a debugger.
void prepare_child();
// Run by the validator after each child: removes what a child that crashed or
// was killed left behind where the next would not look (on Windows its
// registry keys and temporary folders).
void clean_up_after_child();

// The names the file exports, beyond what every linker adds: the defined
// dynamic symbols of an ELF file, the export directory's names of a PE file.
// Either format is read on every host, whatever this build loads.
bool read_exported_symbols(const std::string& path, std::vector<std::string>& names,
                           std::string& error);
bool read_elf_exported_symbols(const std::string& path, std::vector<std::string>& names,
                               std::string& error);
bool read_pe_exported_symbols(const std::string& path, std::vector<std::string>& names,
                              std::string& error);

// A harness's settings store, named by a place: a key file in the harness's
// temporary folder, or on Windows a key HKCU\Software\<place> of its own.
std::string new_settings_place(const std::string& temp_dir);
// Installs the class library's application object on it.
cl_app* install_settings_at(const std::string& place);
// What it holds, in a form to compare; nullopt when it cannot be read.
std::optional<std::string> settings_contents(const std::string& place);
// Removes what is left of it (a temporary folder is removed anyway).
void remove_settings_place(const std::string& place);

// A settings store made hard to use, for hostile-stores. The store must not
// lose what it could not use: with keep set, a load, paints, plg_valid and
// plg_init and a tap that misses leave it as it was, and after taps that hit
// only a value of the store's own type may have replaced the plug-in's entry
// (where the platform's store can write at all).
struct hostile_store {
    std::string name;
    bool keep;
    // Sets the store up in h and installs it; a reason when it cannot be done
    // here (the case is then skipped, and said so).
    std::function<std::string(harness& h)> install;
    // Empty when what it set up is intact, else what changed; after_hits:
    // the plug-in has been tapped where it stores its switch.
    std::function<std::string(harness& h, bool after_hits)> changed;
};
// section and entry: where the plug-in keeps its switch, as seen.
std::vector<hostile_store> hostile_stores(std::uint64_t seed, const std::u16string& section,
                                          const std::u16string& entry);
// The cases in the pass message: "a missing, empty, ... settings file".
extern const char hostile_stores_summary[];

struct check_args {
    std::string plugin;
    std::uint64_t seed = 0;
    std::string device; // the core asked for: "armv4", or "" for any ARMv5TE
};

struct check {
    const char* name;
    std::string summary;
    bool randomised;
    result (*run)(const check_args&);
};
const std::vector<check>& checks();

} // namespace validate
