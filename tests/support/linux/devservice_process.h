// The stand-in service as a child process of the test.
#pragma once

#include <signal.h>

#include <chrono>

#include "../../relay/process.h"

namespace brivane::fixture {

class DevService {
public:
    DevService()
        : process_({"/usr/bin/python3", BRIVANE_DEVSERVICE, "--cert", BRIVANE_TEST_CERT, "--key", BRIVANE_TEST_KEY,
                    "--port", "443"}) {}
    ~DevService() { process_.signal(SIGTERM); }
    bool ready() { return process_.wait_for_line("ready", std::chrono::seconds(10)).has_value(); }

private:
    testing::Process process_;
};

}  // namespace brivane::fixture
