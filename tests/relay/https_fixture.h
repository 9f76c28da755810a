// Runs https_fixture.py on loopback for one test: every case of the JSON
// table answers at https://<case>.brivane.localhost:<port>.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/uuid.h"

extern char** environ;

namespace brivane::testing {

// Owns the child process, the write end of its standard input and the case file. The constructor
// returns only once the child has reported its port, so origin() can be used at once.
class HttpsFixture {
public:
    HttpsFixture(const Json& cases, const std::string& cert = BRIVANE_TEST_CERT,
                 const std::string& key = BRIVANE_TEST_KEY) {
        // The UUID keeps fixtures that run at the same time from sharing a case file.
        cases_path_ = "/tmp/brivane-relay-cases-" + new_uuid_v4() + ".json";
        std::ofstream(cases_path_) << cases.dump();
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not keep the parent's ends: holding in[1] itself, it would never see its
        // input end when the parent closes stdin_.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = BRIVANE_TEST_FIXTURE_SCRIPT;
        const char* argv[] = {"/usr/bin/python3", script.c_str(), cert.c_str(), key.c_str(), cases_path_.c_str(),
                              nullptr};
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With the parent's copy closed, a child that exits early gives end of file in read_port
        // rather than a full wait.
        close(out[1]);
        stdin_ = in[1];
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start the HTTPS fixture");
        }
        port_ = read_port(out[0]);
        close(out[0]);
        if (port_ == 0) throw std::runtime_error("the HTTPS fixture did not start");
    }

    ~HttpsFixture() {
        // Closing the pipe ends the child's input. It then has 100 waits of 20 ms, about two
        // seconds, to exit before it is killed.
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // If the loop has already reaped the child, this returns -1, not 0, and no signal goes
            // to a stale pid.
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        std::remove(cases_path_.c_str());
    }

    // A copy would close the same descriptor and wait for the same process twice.
    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;

    int port() const { return port_; }
    std::string origin(const std::string& name) const {
        return "https://" + name + ".brivane.localhost:" + std::to_string(port_);
    }

private:
    // Reads "listening: PORT" within ten seconds.
    static int read_port(int fd) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Polling in steps of 100 ms lets the deadline be checked while the child is silent.
            // Zero stands for failure, so a real port is never 0.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) return 0;
            if (c == '\n') break;
            line.push_back(c);
        }
        const std::string prefix = "listening: ";
        if (line.rfind(prefix, 0) != 0) return 0;
        return std::stoi(line.substr(prefix.size()));
    }

    std::string cases_path_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace brivane::testing
