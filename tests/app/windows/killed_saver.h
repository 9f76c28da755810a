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

#include "common/uuid.h"

namespace brivane::testing {

class KilledSaver {
public:
    // The records go to the helper through files of this saver's own beside
    // dir; it answers with a file there once it saves.
    KilledSaver(const std::filesystem::path& dir, const std::string& a, const std::string& b) {
        const std::string id = new_uuid_v4();
        file_a_ = dir.parent_path() / ("record-a-" + id);
        file_b_ = dir.parent_path() / ("record-b-" + id);
        std::ofstream(file_a_, std::ios::binary) << a;
        std::ofstream(file_b_, std::ios::binary) << b;
        std::wstring command = L"\"" + helper_path().wstring() + L"\" \"" + dir.wstring() + L"\" \"" +
                               file_a_.wstring() + L"\" \"" + file_b_.wstring() + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        // Its saves start once it has read both records and said so: a kill
        // before that would test nothing.
        const auto started = dir.parent_path() / L"saving";
        // Taken away once the helper has let go of it.
        std::error_code ec;
        for (int i = 0; i < 1000 && !std::filesystem::remove(started, ec); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~KilledSaver() {
        if (process_) CloseHandle(process_);
        std::error_code ec;
        std::filesystem::remove(file_a_, ec);
        std::filesystem::remove(file_b_, ec);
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

    std::filesystem::path file_a_, file_b_;
    HANDLE process_ = nullptr;
};

}  // namespace brivane::testing
