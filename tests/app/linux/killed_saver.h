// A process that saves two records in turn, again and again, until the test
// kills it: on Linux a fork of the test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/preferences.h"

namespace brivane::testing {

class KilledSaver {
public:
    KilledSaver(const std::filesystem::path& dir, const std::string& a, const std::string& b) : child_(::fork()) {
        if (child_ != 0) return;
        // Bounded even if nobody kills it.
        for (int i = 0; i < 100000; ++i) (void)app::save_preferences(dir, i % 2 ? a : b);
        ::_exit(0);
    }
    bool started() const { return child_ > 0; }
    // Kills it after this long and waits for it; false if it could not be.
    bool kill_after(std::chrono::microseconds delay) {
        std::this_thread::sleep_for(delay);
        ::kill(child_, SIGKILL);
        int status = 0;
        return ::waitpid(child_, &status, 0) == child_;
    }

private:
    pid_t child_;
};

}  // namespace brivane::testing
