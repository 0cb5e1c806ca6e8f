// The template files of plghost new, built into plghost from cli/templates/.
#pragma once

#include <string>

namespace cli {

// The text of the template file name; empty for no such file.
std::string new_project_template(const std::string& name);

} // namespace cli
