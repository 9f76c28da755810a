// The process lister over /proc. Windows games run under Wine or Proton,
// where the executable on disk is the Wine loader; for those the name given
// is that of the Windows program, taken from the process's argument zero.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process_lister.h"

namespace brivane::platform {

class ProcProcessLister final : public ProcessLister {
public:
    // proc_root is where procfs is mounted; tests point it at a folder laid
    // out the same way.
    explicit ProcProcessLister(std::string proc_root = "/proc");
    std::vector<ProcessEntry> snapshot() const override;

private:
    std::string root_;
};

// The name to report for a process, from the target of its exe link (empty
// when the link cannot be read) and its argument zero.
std::string process_name(std::string_view exe_target, std::string_view argv0);

}  // namespace brivane::platform
