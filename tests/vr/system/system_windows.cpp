// Variables as UTF-16, the way the adapters read them; threads through a
// snapshot of the system's thread list and each one's description.
#include <windows.h>

#include <tlhelp32.h>

#include <string>

#include "platform/win32/wide.h"
#include "system.h"

namespace brivane::fixture {

using platform::win32::Handle;
using platform::win32::wide;

// A null value deletes the variable, whereas an empty path sets it to an empty string.
void set_variable(const char* name, const std::optional<std::filesystem::path>& value) {
    SetEnvironmentVariableW(wide(name).c_str(), value ? value->c_str() : nullptr);
}

std::optional<std::filesystem::path> variable(const char* name) {
    const std::wstring key = wide(name);
    // A result of zero does not by itself mean missing, so the last error decides; it is cleared
    // first lest an older one be read.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::filesystem::path();
    }
    std::wstring value(n, L'\0');
    // The first call counted the terminator, this one does not: "abc" gives n = 4, then 3.
    value.resize(GetEnvironmentVariableW(key.c_str(), value.data(), n));
    return std::filesystem::path(value);
}

int threads_named(std::string_view name) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older Windows versions lack it; -1 then means the count is
    // unknown, not zero.
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!get) return -1;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return -1;
    const std::wstring wanted = wide(name);
    int found = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        // A thread snapshot covers the whole system, whatever process is asked for.
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        Handle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        PWSTR description = nullptr;
        // A thread may have ended since the snapshot; it is skipped.
        if (!thread || FAILED(get(thread.get(), &description))) continue;
        if (description && wanted == description) ++found;
        // The description is allocated for the caller, who frees it.
        LocalFree(description);
    }
    return found;
}

}  // namespace brivane::fixture
