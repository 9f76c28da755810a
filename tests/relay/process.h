// A child process for tests: its output goes to a file that the test reads,
// and every wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/uuid.h"

extern char** environ;

namespace brivane::testing {

class Process {
public:
    // Starts argv[0] (a path) with stdout and stderr in a file; with
    // keep_stdin, the child's stdin is a pipe that ends when the Process does.
    explicit Process(const std::vector<std::string>& argv, bool keep_stdin = false)
        : output_path_("/tmp/brivane-relay-out-" + new_uuid_v4()) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int in[2] = {-1, -1};
        if (keep_stdin) {
            if (pipe(in) != 0) throw std::runtime_error("pipe");
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (keep_stdin) {
            close(in[0]);
            stdin_ = in[1];
        }
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    ~Process() {
        if (stdin_ >= 0) close(stdin_);
        if (running() && !wait_for(std::chrono::seconds(2))) {
            kill(pid_, SIGKILL);
            wait_for(std::chrono::seconds(5));
        }
        std::remove(output_path_.c_str());
    }

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }
    void signal(int sig) {
        if (running()) kill(pid_, sig);
    }

    // The exit status (128 + signal number when killed), or none if it still
    // runs after timeout.
    std::optional<int> wait_for(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    std::string output() const {
        std::ifstream in(output_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits until the output has a line starting with prefix and returns the
    // rest of that line; none when the process ends or timeout passes first.
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::istringstream lines(output());
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
            if (!running() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            wait_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::string output_path_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> status_;
};

}  // namespace brivane::testing
