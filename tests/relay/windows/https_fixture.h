// Runs https_fixture.py on loopback for one test under Wine: the fixture is
// a Linux program, started through Wine's launch of a Unix executable, so
// it talks to the test through files only. Every case answers at
// https://<case>.brivane.localhost:<port>: the names go into the run's own
// hosts file (scripts/wine-run gives each run a writable copy), and the
// build's certificate into the user's Root store, which WinHTTP trusts.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/uuid.h"
#include "trusted_certificate.h"
#include "unix_program.h"

namespace brivane::testing {

class HttpsFixture {
public:
    HttpsFixture(const Json& cases, const std::string& cert = BRIVANE_TEST_CERT,
                 const std::string& key = BRIVANE_TEST_KEY) {
        fixture::trust_build_certificate();
        std::vector<std::string> names;
        for (const auto& [name, answer] : cases.items()) names.push_back(name + ".brivane.localhost");
        fixture::add_loopback_hosts(names);
        const std::string table = "/tmp/brivane-relay-" + new_uuid_v4() + ".json";
        // Binary, for the Linux program that reads it.
        std::ofstream(fixture::windows_path(table), std::ios::binary) << cases.dump();
        table_ = table;
        server_.emplace("/usr/bin/python3 '" BRIVANE_TEST_FIXTURE_SCRIPT "' '" + cert + "' '" + key + "' '" + table +
                        "'");
        const auto port = server_->wait_for_line("listening: ", std::chrono::seconds(10));
        if (!port) {
            const std::string said = server_->output();
            server_.reset();
            std::remove(fixture::windows_path(table_).c_str());
            throw std::runtime_error("the HTTPS fixture did not start: " + said);
        }
        port_ = std::stoi(*port);
    }

    ~HttpsFixture() {
        server_.reset();
        std::remove(fixture::windows_path(table_).c_str());
    }

    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;

    int port() const { return port_; }
    std::string origin(const std::string& name) const {
        return "https://" + name + ".brivane.localhost:" + std::to_string(port_);
    }

private:
    std::string table_;
    std::optional<fixture::UnixProgram> server_;
    int port_ = 0;
};

}  // namespace brivane::testing
