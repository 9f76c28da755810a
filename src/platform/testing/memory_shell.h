// An in-memory shell for tests: windows are records with a label and an
// address; scripts evaluated in them and events emitted to them are kept for
// the test to read; pages' calls go through the real bridge and permission
// layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/shell.h"

namespace brivane::platform::testing {

class MemoryWindow : public Window {
public:
    MemoryWindow(std::string label, std::string url) : label_(std::move(label)), url_(std::move(url)) {}

    const std::string& label() const override { return label_; }
    Result<std::string> current_url() override;
    void eval(std::string script, std::function<void(Result<void>)> done = {}) override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> focus() override;
    Result<void> unminimize() override;
    Result<void> set_click_through(bool enabled) override;
    Result<bool> is_visible() override;
    Result<void> close() override;

    // Test controls.
    void navigate(std::string url);
    void make_address_unreadable();
    void fail_evaluations(bool fail);
    std::vector<std::string> evaluated() const;
    struct Counts {
        int shown = 0, hidden = 0, focused = 0, unminimized = 0;
        bool visible = true, click_through = false, closed = false;
    };
    Counts counts() const;

private:
    mutable std::mutex mutex_;
    std::string label_;
    std::optional<std::string> url_;
    bool fail_eval_ = false;
    std::vector<std::string> evaluated_;
    Counts counts_;
};

struct Emitted {
    std::string label;
    std::string event;
    Json payload;
    std::string text;  // the payload as it was written
};

class MemoryApp : public App {
public:
    explicit MemoryApp(const Manifest& manifest, CommandLookup lookup = {});
    ~MemoryApp() override;

    std::shared_ptr<Window> get_window(std::string_view label) override;
    Result<std::shared_ptr<Window>> create_window(WindowSpec params) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<void> emit_text_to(std::string_view label, std::string_view event, std::string json_text) override;
    void exit(int status) override;
    void run_on_main(std::function<void()> fn) override;
    Runtime& runtime() override { return runtime_; }
    std::filesystem::path config_dir() override { return config_dir_; }
    ShortcutService* shortcuts() override { return shortcuts_; }
    NotificationService* notifications() override { return notifications_; }
    std::shared_ptr<const ProcessLister> processes() override { return processes_; }

    // Test controls.
    std::shared_ptr<MemoryWindow> add_window(std::string label, std::string url);
    void remove_window(std::string_view label);
    std::shared_ptr<MemoryWindow> window(std::string_view label);
    void set_config_dir(std::filesystem::path dir) { config_dir_ = std::move(dir); }
    void set_shortcuts(ShortcutService* service) { shortcuts_ = service; }
    void set_notifications(NotificationService* service) { notifications_ = service; }
    void fail_emits(bool fail) { fail_emits_ = fail; }
    void set_processes(std::shared_ptr<const ProcessLister> lister) { processes_ = std::move(lister); }
    void fail_window_creation(std::string description) { create_error_ = std::move(description); }
    // Runs at the start of the next create_window, as another caller would.
    void before_next_creation(std::function<void()> fn) { before_create_ = std::move(fn); }
    std::vector<WindowSpec> created_specs() const;
    std::vector<Emitted> emitted() const;
    std::optional<int> exit_status() const;

    // Calls a command as the page of that window would, and waits (at most
    // ten seconds) for the answer: ok with the JSON text, or the error text.
    struct Answer {
        bool ok = false;
        std::string text;
        Json json() const { return Json::parse(text); }
    };
    Answer invoke(std::string_view label, std::string name, std::string_view args_json = "{}",
                  bool top_level = true);
    Answer invoke_from_windowless_view(std::string name, std::string_view args_json = "{}");

    Bridge& bridge() { return bridge_; }

private:
    Answer wait(const std::function<void(Reply)>& start);

    mutable std::mutex mutex_;
    std::recursive_mutex main_;  // stands in for the main thread
    std::map<std::string, std::shared_ptr<MemoryWindow>, std::less<>> windows_;
    std::vector<WindowSpec> specs_;
    std::vector<Emitted> emitted_;
    std::optional<int> exit_status_;
    std::optional<std::string> create_error_;
    std::function<void()> before_create_;
    std::filesystem::path config_dir_;
    ShortcutService* shortcuts_ = nullptr;
    NotificationService* notifications_ = nullptr;
    std::atomic<bool> fail_emits_{false};
    std::shared_ptr<const ProcessLister> processes_;
    Runtime runtime_{2, 2};
    Bridge bridge_;
};

}  // namespace brivane::platform::testing
