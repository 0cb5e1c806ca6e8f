// inherited_handle_probe PLGHOST PLUGIN: runs `PLGHOST validate --only results
// PLUGIN` holding an inheritable pipe of this process's, as a build tool
// hands its own handles to what it runs. The plug-in (one that writes a
// verdict to every handle it may hold) must not reach it through the
// validator: exit 0 when nothing arrived and the check ran, else 1 with what
// arrived; 2 for a wrong command line or a failed start.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: inherited_handle_probe PLGHOST PLUGIN\n");
        return 2;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 16)) {
        std::fprintf(stderr, "inherited_handle_probe: CreatePipe failed (%lu)\n", GetLastError());
        return 2;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::string line = std::string("\"") + argv[1] + "\" validate --only results \"" + argv[2] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        std::fprintf(stderr, "inherited_handle_probe: cannot start %s (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(write_end);

    char reached[4096];
    DWORD got = 0;
    if (!ReadFile(read_end, reached, sizeof reached, &got, nullptr)) got = 0;
    if (got != 0) {
        std::fprintf(stderr, "inherited_handle_probe: %lu bytes reached the pipe: %.*s\n", got,
                     int(got), reached);
        return 1;
    }
    // The check crashes, as it always did (an exit before its end).
    if (status != 1) {
        std::fprintf(stderr, "inherited_handle_probe: plghost exited with %lu, not 1\n", status);
        return 1;
    }
    return 0;
}
