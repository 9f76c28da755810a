#include "platform/testing/memory_shell.h"

#include <chrono>
#include <future>

namespace brivane::platform::testing {

Result<std::string> MemoryWindow::current_url() {
    std::lock_guard lock(mutex_);
    if (!url_) return error("address unavailable");
    return *url_;
}

void MemoryWindow::eval(std::string script, std::function<void(Result<void>)> done) {
    bool fail;
    {
        std::lock_guard lock(mutex_);
        evaluated_.push_back(std::move(script));
        fail = fail_eval_ || counts_.closed;
    }
    if (done) done(fail ? Result<void>(error("evaluation failed")) : Result<void>());
}

Result<void> MemoryWindow::show() {
    std::lock_guard lock(mutex_);
    ++counts_.shown;
    counts_.visible = true;
    return {};
}
Result<void> MemoryWindow::hide() {
    std::lock_guard lock(mutex_);
    ++counts_.hidden;
    counts_.visible = false;
    return {};
}
Result<void> MemoryWindow::focus() {
    std::lock_guard lock(mutex_);
    ++counts_.focused;
    return {};
}
Result<void> MemoryWindow::unminimize() {
    std::lock_guard lock(mutex_);
    ++counts_.unminimized;
    return {};
}
Result<void> MemoryWindow::set_click_through(bool enabled) {
    std::lock_guard lock(mutex_);
    counts_.click_through = enabled;
    return {};
}
Result<bool> MemoryWindow::is_visible() {
    std::lock_guard lock(mutex_);
    return counts_.visible;
}
Result<void> MemoryWindow::close() {
    std::lock_guard lock(mutex_);
    counts_.closed = true;
    counts_.visible = false;
    return {};
}

void MemoryWindow::navigate(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}
void MemoryWindow::make_address_unreadable() {
    std::lock_guard lock(mutex_);
    url_.reset();
}
void MemoryWindow::fail_evaluations(bool fail) {
    std::lock_guard lock(mutex_);
    fail_eval_ = fail;
}
std::vector<std::string> MemoryWindow::evaluated() const {
    std::lock_guard lock(mutex_);
    return evaluated_;
}
MemoryWindow::Counts MemoryWindow::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

MemoryApp::MemoryApp(const Manifest& manifest, CommandLookup lookup)
    : bridge_(*this, manifest, std::move(lookup)) {}

MemoryApp::~MemoryApp() { runtime_.shutdown(); }

std::shared_ptr<Window> MemoryApp::get_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->counts().closed) return nullptr;
    return it->second;
}

Result<std::shared_ptr<Window>> MemoryApp::create_window(WindowSpec params) {
    if (auto before = std::exchange(before_create_, {})) before();
    std::lock_guard lock(mutex_);
    if (create_error_) return error(*create_error_);
    if (auto it = windows_.find(params.label); it != windows_.end() && !it->second->counts().closed)
        return error("a window labelled " + params.label + " already exists");
    auto w = std::make_shared<MemoryWindow>(params.label, params.url);
    if (!params.visible) (void)w->hide();
    windows_[params.label] = w;
    specs_.push_back(std::move(params));
    return std::shared_ptr<Window>(w);
}

void MemoryApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(label), std::string(event), payload, to_json_text(payload)});
}

Result<void> MemoryApp::emit_text_to(std::string_view label, std::string_view event, std::string json_text) {
    std::lock_guard lock(mutex_);
    if (fail_emits_) return error("emit failed");
    emitted_.push_back({std::string(label), std::string(event), Json::parse(json_text), std::move(json_text)});
    return {};
}

void MemoryApp::exit(int status) {
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
}

void MemoryApp::run_on_main(std::function<void()> fn) {
    std::lock_guard lock(main_);
    fn();
}

std::shared_ptr<MemoryWindow> MemoryApp::add_window(std::string label, std::string url) {
    auto w = std::make_shared<MemoryWindow>(label, std::move(url));
    std::lock_guard lock(mutex_);
    windows_[std::move(label)] = w;
    return w;
}

void MemoryApp::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

std::shared_ptr<MemoryWindow> MemoryApp::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<WindowSpec> MemoryApp::created_specs() const {
    std::lock_guard lock(mutex_);
    return specs_;
}
std::vector<Emitted> MemoryApp::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}
std::optional<int> MemoryApp::exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_status_;
}

MemoryApp::Answer MemoryApp::wait(const std::function<void(Reply)>& start) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    start([promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return Answer{false, "timed out"};
    return future.get();
}

MemoryApp::Answer MemoryApp::invoke(std::string_view label, std::string name, std::string_view args_json,
                                    bool top_level) {
    std::shared_ptr<Window> w = window(label);
    return wait([&](Reply reply) { bridge_.invoke(Caller{w, top_level}, std::move(name), args_json, std::move(reply)); });
}

MemoryApp::Answer MemoryApp::invoke_from_windowless_view(std::string name, std::string_view args_json) {
    return wait([&](Reply reply) { bridge_.invoke(Caller{nullptr, true}, std::move(name), args_json, std::move(reply)); });
}

}  // namespace brivane::platform::testing
