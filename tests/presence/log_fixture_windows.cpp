/*
 * Points LOCALAPPDATA at a test folder, stamps entries with chosen times, lists a folder's names
 * in UTF-8 and holds a file open so that others cannot read it. The environment change applies to
 * the whole process, so a test that sets the variable has to unset it again.
 */
#include "log_fixture.h"

#include <windows.h>

namespace brivane::fixture {

void set_local_app_data(const std::filesystem::path& value) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", value.c_str());
}
void unset_local_app_data() { SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr); }

bool set_modified(const std::filesystem::path& entry, std::int64_t unix_seconds) {
    // Backup semantics let the call open a folder as well as a file, and the reparse flag makes it
    // stamp a link itself, not the link's target.
    HANDLE h = CreateFileW(entry.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // 100-nanosecond steps since 1601.
    const auto ticks = std::uint64_t(unix_seconds + 11644473600LL) * 10000000ull;
    const FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
    const bool ok = SetFileTime(h, nullptr, &t, &t);
    CloseHandle(h);
    return ok;
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder / L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    for (int i = 0; i < 100'000; ++i) {
        const std::wstring n = found.cFileName;
        if (n != L"." && n != L"..") {
            const auto name = std::filesystem::path(n).u8string();
            names.emplace_back(name.begin(), name.end());
        }
        if (!FindNextFileW(find, &found)) break;
    }
    FindClose(find);
    return names;
}

UnreadableFile::UnreadableFile(const std::filesystem::path& file) : file_(file) {
    // Share mode 0 makes other opens of the file fail for as long as this handle is held.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    held_ = h != INVALID_HANDLE_VALUE;
    if (held_) handle_ = h;
}

UnreadableFile::~UnreadableFile() {
    if (held_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace brivane::fixture
