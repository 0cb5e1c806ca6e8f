// plghost: a reference host for sub-menu plug-ins. It loads a plug-in by path,
// hands it a context record and a canvas as the host application does, runs
// calls, prints what happens, and writes the canvas as an image.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/help_files.h"
#include "cli/usage.h"
#include "os/os.h"
#include "os/own_output.h"
#include "os/termination.h"

#ifndef PLGHOST_VERSION
#define PLGHOST_VERSION "0"
#endif

namespace {

int run_main(int argc, char** argv) {
    using namespace cli;
    if (argc < 2) return fail("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        print_help();
        return exit_ok;
    }
    // For the build: the manual pages and the shell completion, from the
    // usage texts. "--help-man" names the pages; "--help-man PAGE DOC_DIR"
    // prints one, naming DOC_DIR as the documentation's folder.
    if (command == "--help-man" && argc == 2) {
        for (const std::string& name : man_page_names(usages())) std::printf("%s\n", name.c_str());
        return exit_ok;
    }
    if (command == "--help-man" && argc == 4) {
        const std::string page = man_page(usages(), argv[2], PLGHOST_VERSION, exit_details, argv[3]);
        if (page.empty()) return fail(std::string("no manual page ") + argv[2]);
        std::fputs(page.c_str(), stdout);
        return exit_ok;
    }
    if (command == "--help-completion" && argc == 3 && std::strcmp(argv[2], "bash") == 0) {
        std::fputs(bash_completion(usages()).c_str(), stdout);
        return exit_ok;
    }
    if (command == "--version") {
        std::printf("plghost %s\n", PLGHOST_VERSION);
        return exit_ok;
    }
    for (const command_entry& c : command_entries())
        if (command == c.line->name) return c.run(argc - 2, argv + 2);
    return fail("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    os::hold_standard_descriptors();
    os::end_cleanly_on_signals();
    os::binary_stdio();
    int status = cli::exit_error;
    try {
        status = run_main(argc, argv);
    } catch (const std::exception& e) {
        // Out of memory or a broken stream: still one line and a failure.
        status = cli::refuse(e.what());
    }
    status = cli::checked_own_output(status);
    // A signal caught while the command cleaned up after it ends plghost now.
    os::end_if_signalled();
    return status;
}
