// The stand-in service under Wine: a Linux program, reached over WinHTTP,
// which resolves the service's names through the run's hosts file and
// trusts the build's certificate through the user's Root store.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "brivane/build_settings.h"
#include "trusted_certificate.h"
#include "unix_program.h"

namespace brivane::fixture {

class DevService {
public:
    DevService() : program_((prepare(), "/usr/bin/python3 '" BRIVANE_DEVSERVICE "' --cert '" BRIVANE_TEST_CERT
                                        "' --key '" BRIVANE_TEST_KEY "' --port 443")) {}
    bool ready() { return program_.wait_for_line("ready", std::chrono::seconds(10)).has_value(); }

private:
    // The service's own hosts: those of the allow-list under its name.
    static void prepare() {
        trust_build_certificate();
        const std::string host(settings::service_host);
        std::vector<std::string> names;
        for (std::string_view name : settings::allowed_hosts)
            if (name == host || name.ends_with("." + host)) names.emplace_back(name);
        add_loopback_hosts(names);
    }

    UnixProgram program_;
};

}  // namespace brivane::fixture
