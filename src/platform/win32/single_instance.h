// One running instance per user, session and application identifier. The
// first launch owns a named mutex and listens on a named pipe that only its
// user may open; a later launch finds the mutex, hands its arguments and
// working folder over through the pipe, and ends.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/win32/wide.h"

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

    // Signalled while a later launch waits; for the event loop to wait on.
    HANDLE event() const { return event_.get(); }
    // Takes one waiting launch (call when event() is signalled) without
    // blocking. Its message is read on a thread of its own within a short
    // bound, so a launch that stalls holds nobody up; on_launch runs there.
    void serve_one(SecondLaunch on_launch);

    // The pipe of this user's instance in this session.
    static Result<std::wstring> pipe_name(const std::string& identifier);

private:
    SingleInstance() = default;
    Result<void> listen(bool first);

    win32::Handle mutex_;
    win32::Handle pipe_;
    win32::Handle event_;
    OVERLAPPED pending_{};
    std::wstring pipe_name_;
    std::shared_ptr<void> security_;
};

}  // namespace brivane::platform
