// Paths of this build that test programs use (plug-ins, plghost, corpora,
// golden files), each defined by plg_test_paths in a source the build
// generates for the program: as -D definitions they were on the command line
// of the program's own sources, which then differed between clones, and no
// clone's build found another's in the compiler cache.
#pragma once

extern const char plg_test_path_plugin_path[];
extern const char plg_test_path_plain_plugin[];
extern const char plg_test_path_missing_entry_plugin[];
extern const char plg_test_path_plghost[];
extern const char plg_test_path_image_corpus[];
extern const char plg_test_path_raster_corpus_dir[];
extern const char plg_test_path_typical_tap_trace[];

#define PLUGIN_PATH plg_test_path_plugin_path
#define PLAIN_PLUGIN plg_test_path_plain_plugin
#define MISSING_ENTRY_PLUGIN plg_test_path_missing_entry_plugin
#define PLGHOST plg_test_path_plghost
#define IMAGE_CORPUS plg_test_path_image_corpus
#define RASTER_CORPUS_DIR plg_test_path_raster_corpus_dir
#define TYPICAL_TAP_TRACE plg_test_path_typical_tap_trace
