// Runs https_fixture.py on loopback for one test: every case of the JSON
// table answers at https://<case>.brivane.localhost:<port>.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "common/uuid.h"
#include "../process.h"

namespace brivane::testing {

class HttpsFixture {
public:
    HttpsFixture(const Json& cases, const std::string& cert = BRIVANE_TEST_CERT,
                 const std::string& key = BRIVANE_TEST_KEY)
        : cases_path_("/tmp/brivane-relay-cases-" + new_uuid_v4() + ".json") {
        std::ofstream(cases_path_) << cases.dump();
        // The server stops when its stdin closes, that is with this object.
        server_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", BRIVANE_TEST_FIXTURE_SCRIPT, cert, key, cases_path_}, true);
        auto port = server_->wait_for_line("listening: ", std::chrono::seconds(10));
        if (!port) throw std::runtime_error("the HTTPS fixture did not start: " + server_->output());
        port_ = std::stoi(*port);
    }

    ~HttpsFixture() {
        server_.reset();
        std::remove(cases_path_.c_str());
    }

    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;

    int port() const { return port_; }
    std::string origin(const std::string& name) const {
        return "https://" + name + ".brivane.localhost:" + std::to_string(port_);
    }

private:
    std::string cases_path_;
    std::unique_ptr<Process> server_;
    int port_ = 0;
};

}  // namespace brivane::testing
