// The processes of a job object still running: what validate's checks and
// plghost run leave of a plug-in's processes (Windows).
#include <windows.h>

#include <cstddef>
#include <string>

#include "os/process_tree.h"
#include "os/windows/win_text.h"

namespace os {

namespace {

using win::upper;

// The system's console host, which the system starts beside a console
// program (Wine does so in its job), is not the plug-in's.
bool is_console_host(HANDLE process) {
    wchar_t image[MAX_PATH + 1], system[MAX_PATH + 1];
    DWORD size = MAX_PATH + 1;
    const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (!QueryFullProcessImageNameW(process, 0, image, &size) || n == 0 || n > MAX_PATH)
        return false;
    return upper(image) == upper(std::wstring(system, n) + L"\\conhost.exe");
}

} // namespace

std::size_t running_in_job(void* job_handle, unsigned long except) {
    const HANDLE job = job_handle;
    // Room for far more than a check starts; the ids are read through a
    // pointer, as the structure declares room for one.
    alignas(JOBOBJECT_BASIC_PROCESS_ID_LIST) unsigned char buffer[
        sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 255 * sizeof(ULONG_PTR)] = {};
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer);
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, sizeof buffer,
                                  nullptr) ||
        GetLastError() == ERROR_MORE_DATA) {
        const ULONG_PTR* ids = list->ProcessIdList;
        std::size_t n = 0;
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
            const auto pid = static_cast<DWORD>(ids[i]);
            if (pid == except) continue;
            HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            if (p == nullptr) continue;
            if (WaitForSingleObject(p, 0) == WAIT_TIMEOUT && !is_console_host(p)) ++n;
            CloseHandle(p);
        }
        return n;
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr))
        return 0;
    return accounting.ActiveProcesses;
}


} // namespace os
