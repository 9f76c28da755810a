#include "presence/bridge_client.h"

namespace brivane::presence {
namespace {

http::Request bridge_request(std::string method, std::string_view origin, std::string_view token,
                             std::chrono::milliseconds limit) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::string(origin) + std::string(bridge_path);
    request.headers.emplace_back("User-Agent", std::string(bridge_user_agent));
    request.timeout = limit;
    return http::with_bearer(std::move(request), token);
}

}  // namespace

http::Request configuration_request(std::string_view origin, std::string_view token,
                                    std::chrono::milliseconds limit) {
    auto request = bridge_request("GET", origin, token, limit);
    request.answer_limit = configuration_answer_limit;
    return request;
}

http::Request report_request(std::string_view origin, std::string_view token, const Json& report,
                             std::chrono::milliseconds limit) {
    return http::with_json_body(bridge_request("PUT", origin, token, limit), report);
}

ConfigurationAnswer read_configuration_answer(const Result<http::Response>& answer) {
    ConfigurationAnswer out;
    if (!answer) return out;
    if (answer->status == 401 || answer->status == 403) {
        out.kind = AnswerKind::Rejected;
        return out;
    }
    if (answer->status < 200 || answer->status > 299 || answer->body_error) return out;
    const Json body = Json::parse(answer->body, nullptr, false);
    if (body.is_discarded()) return out;
    out.kind = AnswerKind::Configuration;
    if (!body.is_object()) return out;
    if (auto enabled = body.find("enabled"); enabled != body.end() && enabled->is_object())
        for (const auto& [id, on] : enabled->items())
            if (on.is_boolean() && on.get<bool>()) out.configuration.enabled.insert(id);
    if (auto paused = body.find("paused"); paused != body.end() && paused->is_boolean())
        out.configuration.paused = paused->get<bool>();
    return out;
}

Json scan_report(const ScanResult& scan, bool paused) {
    Json report = Json::object();
    report["activity"] = scan.activity && !paused ? *scan.activity : Json(nullptr);
    report["detected"] = scan.detected;
    return report;
}

Json final_report() { return Json{{"activity", nullptr}, {"detected", Json::array()}}; }

}  // namespace brivane::presence
