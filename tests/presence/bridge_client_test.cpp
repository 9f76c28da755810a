// What the loop makes of the service's configuration answer, and the bodies
// it sends.
#include <gtest/gtest.h>

#include "presence/bridge_client.h"

using namespace brivane;
using namespace brivane::presence;

namespace {

Result<http::Response> answer(long status, std::string body, bool cut = false) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    if (cut) r.body_error = "cut short";
    return r;
}

TEST(BridgeConfiguration, AnswersDecideTheCycle) {
    struct Case {
        const char* what;
        Result<http::Response> got;
        AnswerKind kind;
        AllowSet enabled;
        bool paused;
    } cases[] = {
        {"no answer", error("timed out"), AnswerKind::Retry, {}, false},
        {"401", answer(401, R"({"enabled":{"cs2":true}})"), AnswerKind::Rejected, {}, false},
        {"403", answer(403, ""), AnswerKind::Rejected, {}, false},
        {"500", answer(500, R"({"enabled":{"cs2":true}})"), AnswerKind::Retry, {}, false},
        {"302 is not followed", answer(302, ""), AnswerKind::Retry, {}, false},
        {"404", answer(404, "{}"), AnswerKind::Retry, {}, false},
        {"not JSON", answer(200, "<html>"), AnswerKind::Retry, {}, false},
        {"empty 204", answer(204, ""), AnswerKind::Retry, {}, false},
        {"body cut short", answer(200, R"({"enabled":{"cs2":true}})", true), AnswerKind::Retry, {}, false},
        {"only exactly true enables",
         answer(200, R"({"enabled":{"cs2":true,"spotify":false,"obs":1,"vscode":null,"dota2":"true","apex":{}},"paused":true})"),
         AnswerKind::Configuration, {"cs2"}, true},
        {"any 2xx", answer(299, R"({"enabled":{"cs2":true,"obs":true}})"), AnswerKind::Configuration, {"cs2", "obs"}, false},
        {"enabled not an object", answer(200, R"({"enabled":["cs2"],"paused":false})"), AnswerKind::Configuration, {}, false},
        {"paused not a boolean", answer(200, R"({"enabled":{},"paused":"true"})"), AnswerKind::Configuration, {}, false},
        {"other members ignored", answer(201, R"({"user":{"id":7},"paused":true})"), AnswerKind::Configuration, {}, true},
        {"not an object", answer(200, "[true]"), AnswerKind::Configuration, {}, false},
    };
    for (const auto& c : cases) {
        const auto got = read_configuration_answer(c.got);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        EXPECT_EQ(got.configuration.enabled, c.enabled) << c.what;
        EXPECT_EQ(got.configuration.paused, c.paused) << c.what;
    }
}

TEST(BridgeReport, CompactWithSortedKeysAndPauseDropsOnlyTheActivity) {
    ScanResult scan;
    scan.detected = {"cs2", "spotify"};
    scan.activity = Json{{"start", 5000}, {"app", "cs2"}};
    EXPECT_EQ(to_json_text(scan_report(scan, false)), R"({"activity":{"app":"cs2","start":5000},"detected":["cs2","spotify"]})");
    EXPECT_EQ(to_json_text(scan_report(scan, true)), R"({"activity":null,"detected":["cs2","spotify"]})");
    EXPECT_EQ(to_json_text(scan_report(ScanResult{}, false)), R"({"activity":null,"detected":[]})");
    EXPECT_EQ(to_json_text(final_report()), R"({"activity":null,"detected":[]})");

    const auto put = report_request("https://brivane.test", "tok", final_report(), std::chrono::seconds(8));
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.url, "https://brivane.test/api/v1/presence/bridge");
    EXPECT_EQ(put.timeout, std::chrono::seconds(8));
}

}  // namespace
