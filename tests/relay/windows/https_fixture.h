// Runs https_fixture.py on loopback for one test under Wine: the fixture is
// a Linux program, started through Wine's launch of a Unix executable, so
// it talks to the test through files only. Every case answers at
// https://<case>.brivane.localhost:<port>: the names go into the run's own
// hosts file (scripts/wine-run gives each run a writable copy), and the
// build's certificate into the user's Root store, which WinHTTP trusts.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "brivane/build_settings.h"
#include "common/json.h"
#include "common/uuid.h"

namespace brivane::testing {

class HttpsFixture {
public:
    HttpsFixture(const Json& cases, const std::string& cert = BRIVANE_TEST_CERT,
                 const std::string& key = BRIVANE_TEST_KEY)
        : base_("/tmp/brivane-relay-" + new_uuid_v4()) {
        trust_build_certificate();
        // Binary: Linux programs read these files, and a CR would end up in
        // their names.
        std::ofstream hosts(windows_path("/etc/hosts"), std::ios::app | std::ios::binary);
        for (const auto& [name, answer] : cases.items()) hosts << "127.0.0.1 " << name << ".brivane.localhost\n";
        if (!hosts.flush()) throw std::runtime_error("the run's hosts file is not writable");
        std::ofstream(windows_path(base_ + ".json"), std::ios::binary) << cases.dump();
        std::ofstream(windows_path(base_ + ".run")) << "";
        // The server's stdin ends when the test removes the .run file, or
        // after ten minutes at the latest.
        std::ofstream(windows_path(base_ + ".sh"), std::ios::binary)
            << "(i=0; while [ -e '" << base_ << ".run' ] && [ $i -lt 3000 ]; do sleep 0.2; i=$((i+1)); done) | "
            << "/usr/bin/python3 '" BRIVANE_TEST_FIXTURE_SCRIPT "' '" << cert << "' '" << key << "' '" << base_
            << ".json' >'" << base_ << ".out' 2>&1\n";
        std::wstring command = L"Z:\\bin\\bash " + std::wstring(base_.begin(), base_.end()) + L".sh";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            throw std::runtime_error("cannot start the HTTPS fixture");
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (pi.hThread) CloseHandle(pi.hThread);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port_) {
            std::istringstream lines(output());
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("listening: ", 0) == 0) port_ = std::stoi(line.substr(11));
            if (port_) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                const std::string said = output();
                stop();
                throw std::runtime_error("the HTTPS fixture did not start: " + said);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~HttpsFixture() { stop(); }

    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;

    int port() const { return port_; }
    std::string origin(const std::string& name) const {
        return "https://" + name + ".brivane.localhost:" + std::to_string(port_);
    }

private:
    void stop() {
        for (const char* end : {".run", ".json", ".sh"}) std::remove(windows_path(base_ + end).c_str());
        // The server goes within a poll of the .run file; its output after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::remove(windows_path(base_ + ".out").c_str());
    }

    static std::string windows_path(const std::string& unix_path) { return "Z:" + unix_path; }

    static void trust_build_certificate() {
        static const bool done = [] {
            const std::string_view pem = settings::dev_certificate;
            DWORD size = 0;
            if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                      nullptr, nullptr))
                return false;
            std::string der(size, '\0');
            if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                                      reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
                return false;
            HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
            if (!root) return false;
            const bool added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                                reinterpret_cast<const BYTE*>(der.data()), size,
                                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
            CertCloseStore(root, 0);
            return added;
        }();
        if (!done) throw std::runtime_error("cannot trust the build's certificate");
    }

    std::string output() const {
        std::ifstream in(windows_path(base_ + ".out"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string base_;
    int port_ = 0;
};

}  // namespace brivane::testing
