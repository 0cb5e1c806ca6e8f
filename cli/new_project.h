// plghost new (cli/new.cpp): a plug-in project that builds and passes plghost validate as
// written, from templates built into plghost.
#pragma once

#include <string>

namespace cli {

// The project's (and the plug-in's) name for a folder: its last part in
// lower case, every run of other characters than letters and digits made one
// "_", and "plugin_" before a leading digit ("plugin" for none left).
std::string new_project_name(const std::string& dir);

} // namespace cli
