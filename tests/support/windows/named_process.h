// A program that only waits, started under a name of the test's choosing,
// and the process table as the scan reads it. The program is
// presence_test_sleeper.exe, built beside the test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "../../platform/win32/fixture.h"
#include "platform/win32/process_lister.h"

namespace brivane::fixture {

inline std::shared_ptr<platform::ProcessLister> system_processes() {
    return std::make_shared<platform::win32::ToolhelpProcessLister>();
}

// A copy of the sleeper under name in dir, ended with the object. Ready once
// the snapshot shows it, which under Wine is a little after it started.
class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& dir, const std::string& name) : child_(copy(dir, name), L"") {
        if (!child_.started()) throw std::runtime_error("cannot start " + name);
        const platform::win32::ToolhelpProcessLister lister;
        for (int i = 0; i < 100; ++i) {
            for (const auto& e : lister.snapshot())
                if (e.pid == child_.pid()) return;
            Sleep(50);
        }
        throw std::runtime_error(name + " does not show in the snapshot");
    }

private:
    static std::filesystem::path copy(const std::filesystem::path& dir, const std::string& name) {
        const auto program = dir / name;
        if (!CopyFileW(win32::beside_me(L"presence_test_sleeper.exe").c_str(), program.c_str(), TRUE))
            throw std::runtime_error("cannot copy the sleeper to " + name);
        return program;
    }

    win32::Child child_;
};

}  // namespace brivane::fixture
