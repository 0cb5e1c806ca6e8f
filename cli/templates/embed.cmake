# Writes the template files into a C++ source, each as one raw string:
#   cmake -DOUT=file.cpp -DTEMPLATES=dir -DNAMES=a,b -P embed.cmake
# The source is rewritten only when its text changes.
set(text "// Made by cli/templates/embed.cmake from cli/templates/: do not edit.\n")
string(APPEND text "#include \"cli/new_project_templates.h\"\n\n")
string(APPEND text "std::string cli::new_project_template(const std::string& name) {\n")
string(REPLACE "," ";" NAMES "${NAMES}")
foreach(name IN LISTS NAMES)
    file(READ ${TEMPLATES}/${name} content)
    if(content MATCHES "\\)plgtemplate\"")
        message(FATAL_ERROR "${name} holds the raw string's end mark")
    endif()
    string(APPEND text "    if (name == \"${name}\") return R\"plgtemplate(${content})plgtemplate\";\n")
endforeach()
string(APPEND text "    return {};\n}\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
