// A Linux program that a test under Wine starts (Wine runs Unix executables
// too) and that talks to the test through files only: its output goes to a
// file, and it runs while a lifetime file exists. Also the run's own hosts
// file (scripts/wine-run gives each run a writable copy), which WinHTTP
// resolves through.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/uuid.h"

namespace brivane::fixture {

// A Linux path as this process opens it.
inline std::string windows_path(const std::string& unix_path) { return "Z:" + unix_path; }

// Makes each name resolve to 127.0.0.1 for the rest of the run.
inline void add_loopback_hosts(const std::vector<std::string>& names) {
    // Binary: Linux programs read the file, and a CR would end up in a name.
    std::ofstream hosts(windows_path("/etc/hosts"), std::ios::app | std::ios::binary);
    for (const auto& name : names) hosts << "127.0.0.1 " << name << "\n";
    if (!hosts.flush()) throw std::runtime_error("the run's hosts file is not writable");
}

class UnixProgram {
public:
    // command: a shell command line with Linux paths. Its stdin ends, and it
    // is sent SIGTERM, when the object goes, or after ten minutes at the
    // latest.
    explicit UnixProgram(const std::string& command) : base_("/tmp/brivane-program-" + new_uuid_v4()) {
        std::ofstream(windows_path(base_ + ".run")) << "";
        const std::string watch =
            "i=0; while [ -e '" + base_ + ".run' ] && [ $i -lt 3000 ]; do sleep 0.2; i=$((i+1)); done";
        std::ofstream(windows_path(base_ + ".sh"), std::ios::binary)
            << command << " >'" << base_ << ".out' 2>&1 < <(" << watch << ") &\n"
            << "pid=$!\n" << watch << "\nkill -TERM $pid 2>/dev/null\nwait $pid\n: >'" << base_ << ".done'\n";
        std::wstring line = L"Z:\\bin\\bash " + std::wstring(base_.begin(), base_.end()) + L".sh";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            cleanup();
            throw std::runtime_error("cannot start " + command);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }

    // Ends it and waits (five seconds at most) until it has.
    ~UnixProgram() {
        std::remove(windows_path(base_ + ".run").c_str());
        for (int i = 0; i < 250 && !std::filesystem::exists(windows_path(base_ + ".done")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cleanup();
    }

    UnixProgram(const UnixProgram&) = delete;
    UnixProgram& operator=(const UnixProgram&) = delete;

    std::string output() const {
        std::ifstream in(windows_path(base_ + ".out"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The rest of the first output line that starts with prefix; none when
    // the program ends or timeout passes first.
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::istringstream lines(output());
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
            if (ended() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool ended() const { return std::filesystem::exists(windows_path(base_ + ".done")); }

private:
    void cleanup() {
        for (const char* end : {".run", ".sh", ".out", ".done"}) std::remove(windows_path(base_ + end).c_str());
    }

    std::string base_;
};

}  // namespace brivane::fixture
