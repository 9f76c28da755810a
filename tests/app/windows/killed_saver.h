// A process that saves two records in turn, again and again, until the test
// kills it: on Windows the save-loop helper, ended by TerminateProcess.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace brivane::testing {

class KilledSaver {
public:
    // The records go to the helper through files beside dir, which it
    // answers with a file there once it saves.
    KilledSaver(const std::filesystem::path& dir, const std::string& a, const std::string& b) {
        const auto file_a = dir.parent_path() / L"record-a", file_b = dir.parent_path() / L"record-b";
        std::ofstream(file_a, std::ios::binary) << a;
        std::ofstream(file_b, std::ios::binary) << b;
        std::wstring command = L"\"" + helper_path().wstring() + L"\" \"" + dir.wstring() + L"\" \"" +
                               file_a.wstring() + L"\" \"" + file_b.wstring() + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        // Its saves start once it has read both records and said so: a kill
        // before that would test nothing.
        const auto started = dir.parent_path() / L"saving";
        for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::filesystem::remove(started);
    }
    ~KilledSaver() {
        if (process_) CloseHandle(process_);
    }
    KilledSaver(const KilledSaver&) = delete;
    KilledSaver& operator=(const KilledSaver&) = delete;

    bool started() const { return process_ != nullptr; }
    bool kill_after(std::chrono::microseconds delay) {
        std::this_thread::sleep_for(delay);
        TerminateProcess(process_, 9);
        return WaitForSingleObject(process_, 10000) == WAIT_OBJECT_0;
    }

private:
    // Beside the test binary.
    static std::filesystem::path helper_path() {
        wchar_t self[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
        return std::filesystem::path(std::wstring(self, n)).parent_path() / L"app_save_loop.exe";
    }

    HANDLE process_ = nullptr;
};

}  // namespace brivane::testing
