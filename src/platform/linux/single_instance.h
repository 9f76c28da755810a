// One running instance per user and application identifier. The first
// launch listens on a Unix socket in the user's runtime folder; a later
// launch finds it, hands over its arguments and working folder, and ends.
// Works without a session bus and whatever the arguments are.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace brivane::platform {

class SingleInstance {
public:
    using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Either becomes the running instance (a value) or hands this launch over
    // to the running one and gives null. Fails only when neither is possible.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                           const std::vector<std::string>& args,
                                                           const std::string& cwd);

    // The listening socket, to watch for readability in the event loop.
    int fd() const { return fd_; }
    // Takes one waiting launch (call when fd() is readable) without blocking.
    // Its message is read on a thread of its own within a short bound, so a
    // launch that stalls holds nobody up; on_launch runs on that thread.
    void serve_one(SecondLaunch on_launch);

    static std::filesystem::path folder();

private:
    SingleInstance(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

}  // namespace brivane::platform
