// A program that only waits, started under a name of the test's choosing,
// and the process table as the scan reads it.
#pragma once

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../relay/process.h"
#include "platform/linux/proc_process_lister.h"

namespace brivane::fixture {

inline std::shared_ptr<platform::ProcessLister> system_processes() {
    return std::make_shared<platform::ProcProcessLister>();
}

// A copy of sleep under name in dir, killed with the object.
class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& dir, const std::string& name) {
        const auto path = dir / name;
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        process_ = std::make_unique<testing::Process>(std::vector<std::string>{path.string(), "60"});
    }
    ~NamedProcess() { process_->signal(SIGKILL); }

    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

private:
    std::unique_ptr<testing::Process> process_;
};

}  // namespace brivane::fixture
