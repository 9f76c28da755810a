// The two exchanges with the service's presence bridge: the configuration
// the user set there (which activities may be reported, whether reporting is
// paused) and the report of one scan.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"
#include "presence/scan.h"

namespace brivane::presence {

inline constexpr std::string_view bridge_path = "/api/v1/presence/bridge";
inline constexpr std::string_view bridge_user_agent = "BrivanePresence/1.3.0";
// The configuration names activities of a catalogue of a few dozen: a
// megabyte is ample. A report's answer keeps the client's default bound.
inline constexpr std::size_t configuration_answer_limit = 1024 * 1024;

struct BridgeConfiguration {
    AllowSet enabled;  // ids whose value was exactly true
    bool paused = false;
};

// The GET, and the PUT carrying a report, to origin + bridge_path with the
// token as bearer. limit bounds each exchange as a whole.
http::Request configuration_request(std::string_view origin, std::string_view token,
                                    std::chrono::milliseconds limit);
http::Request report_request(std::string_view origin, std::string_view token, const Json& report,
                             std::chrono::milliseconds limit);

// What the loop does with a configuration answer.
enum class AnswerKind { Configuration, Rejected, Retry };
struct ConfigurationAnswer {
    AnswerKind kind = AnswerKind::Retry;
    BridgeConfiguration configuration;
};
// No answer, a status other than 2xx (redirects included) or a body that is
// not JSON: retry. 401 and 403: the token was rejected. Members other than
// `enabled` and `paused` are ignored, and so is either when it has the wrong
// type.
ConfigurationAnswer read_configuration_answer(const Result<http::Response>& answer);

// {"activity", "detected"}: the scan's primary activity (null when paused or
// none) and every id it found.
Json scan_report(const ScanResult& scan, bool paused);
// What a loop sends as it ends: no activity, nothing detected.
Json final_report();

}  // namespace brivane::presence
