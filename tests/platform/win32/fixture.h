// What the Windows adapter tests share: a scratch folder with a name that is
// not ASCII, the helper program beside the test, and a child process that is
// ended with the test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace brivane::fixture::win32 {

// A folder of its own below the temporary folder, removed with its content.
class ScratchFolder {
public:
    ScratchFolder() {
        wchar_t base[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, base);
        auto root = std::filesystem::path(std::wstring(base, n));
        for (int i = 0; i < 100 && path_.empty(); ++i) {
            auto candidate =
                root / (L"brivane Zo\u00e9 " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(i));
            if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
        }
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::filesystem::path beside_me(const wchar_t* name) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    return std::filesystem::path(self).parent_path() / name;
}

// A process started from a program file, killed if still running at the end.
class Child {
public:
    // arguments as a command line has them, quoted where need be.
    Child(const std::filesystem::path& program, const std::wstring& arguments,
          const std::filesystem::path& cwd = {}) {
        std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           cwd.empty() ? nullptr : cwd.c_str(), &si, &pi_))
            CloseHandle(pi_.hThread);
        else
            pi_ = {};
    }
    ~Child() {
        if (!pi_.hProcess) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 9);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pi_.hProcess != nullptr; }
    DWORD pid() const { return pi_.dwProcessId; }
    // The exit status, or nothing if it has not ended within ms.
    std::optional<DWORD> wait(DWORD ms) const {
        DWORD code = 0;
        if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi_.hProcess, &code))
            return std::nullopt;
        return code;
    }

private:
    PROCESS_INFORMATION pi_{};
};

}  // namespace brivane::fixture::win32
