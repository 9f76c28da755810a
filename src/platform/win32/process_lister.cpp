#include "platform/win32/process_lister.h"

// Toolhelp needs the base Windows types first.
#include "platform/win32/wide.h"

#include <tlhelp32.h>

namespace brivane::platform::win32 {
namespace {

// Between the FILETIME epoch (1601) and the Unix one, in seconds.
constexpr std::uint64_t kEpochGap = 11644473600ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;
// A snapshot holds what the system had; this only bounds a broken one.
constexpr std::size_t kMaxProcesses = std::size_t(1) << 22;

std::optional<std::uint64_t> start_seconds(DWORD pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    const std::uint64_t ticks = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    const std::uint64_t seconds = ticks / kTicksPerSecond;
    return seconds < kEpochGap ? 0 : seconds - kEpochGap;
}

}  // namespace

std::vector<ProcessEntry> ToolhelpProcessLister::snapshot() const {
    std::vector<ProcessEntry> out;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap.get(), &entry); more && out.size() < kMaxProcesses;
         more = Process32NextW(snap.get(), &entry)) {
        // The idle process and the kernel's own have no creation time to read.
        auto start = start_seconds(entry.th32ProcessID);
        if (!start) continue;
        entry.szExeFile[MAX_PATH - 1] = L'\0';
        std::string name = utf8(entry.szExeFile);
        if (name.empty()) continue;
        out.push_back(ProcessEntry{.pid = entry.th32ProcessID, .name = std::move(name), .start_seconds = *start});
    }
    return out;
}

std::optional<std::filesystem::path> process_image_path(std::uint64_t pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)));
    if (!process) return std::nullopt;
    // Long paths may run past MAX_PATH.
    std::wstring path(32768, L'\0');
    DWORD size = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return std::nullopt;
    path.resize(size);
    return std::filesystem::path(path);
}

}  // namespace brivane::platform::win32
