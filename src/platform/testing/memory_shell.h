// An in-memory shell for tests: windows are records with a label and an
// address; scripts evaluated in them and events emitted to them are kept for
// the test to read; pages' calls go through the real bridge and permission
// layer. Window work runs on a thread of its own that stands in for the
// main thread, so tests see the hop there and back, and can hold it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/shell.h"

namespace brivane::platform::testing {

class MemoryApp;

using platform::Document;

class MemoryWindow : public Window, public std::enable_shared_from_this<MemoryWindow> {
public:
    MemoryWindow(MemoryApp& app, std::string label, std::string url);

    const std::string& label() const override { return label_; }
    Task<Result<std::string>> current_url() override;
    Task<Result<Document>> current_document() override;
    Task<Result<void>> eval(std::string script) override;
    Task<Result<void>> eval_in(uint64_t document, std::string script) override;
    Task<Result<void>> show() override;
    Task<Result<void>> hide() override;
    Task<Result<void>> focus() override;
    Task<Result<void>> unminimize() override;
    Task<Result<void>> set_click_through(bool enabled) override;
    Task<Result<bool>> is_visible() override;
    Task<Result<void>> close() override;

    // Test controls. navigate() commits a new document at once; begin_load()
    // leaves the current one in place with a main-frame load pending until
    // commit_load().
    void navigate(std::string url);
    void begin_load(std::string url);
    void commit_load();
    Document document() const;
    // How the shell judges a call from `doc` as it arrives now.
    Caller caller(const Document& doc, bool top_level = true);
    void make_address_unreadable();
    void fail_evaluations(bool fail);
    // Runs on the main thread as the next evaluation begins, before it looks
    // at the document, as a navigation landing just then would.
    void before_next_evaluation(std::function<void()> fn);
    // Scripts that ran, in order; an eval_in meant for a replaced document
    // ran nothing and is not among them.
    std::vector<std::string> evaluated() const;
    struct Counts {
        int shown = 0, hidden = 0, focused = 0, unminimized = 0;
        bool visible = true, click_through = false, closed = false;
    };
    Counts counts() const;
    // The thread the window's last operation ran on.
    std::thread::id last_thread() const;

private:
    friend class MemoryApp;
    template <class F>
    Task<std::invoke_result_t<F&>> on_main(F fn);
    Task<Result<void>> evaluate(std::optional<uint64_t> document, std::string script);

    MemoryApp& app_;
    mutable std::mutex mutex_;
    std::string label_;
    std::optional<std::string> url_;
    std::optional<std::string> pending_;
    uint64_t document_ = 1;
    bool fail_eval_ = false;
    std::function<void()> before_eval_;
    std::vector<std::string> evaluated_;
    Counts counts_;
    std::thread::id last_thread_;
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
    Task<Result<std::shared_ptr<Window>>> create_window(WindowSettings settings) override;
    Result<std::shared_ptr<Window>> open_window(WindowSettings settings) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<void> emit_text_to(std::string_view label, uint64_t document, std::string_view event,
                              std::string json_text) override;
    void exit(int status) override;
    void run_on_main(std::function<void()> fn) override;
    bool post_to_main(std::function<void()> fn) override;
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
    std::vector<WindowSettings> created_settings() const;
    std::vector<Emitted> emitted() const;
    std::optional<int> exit_status() const;
    // Keeps the main thread busy for this long, as a stalled window would;
    // returns once the hold has begun.
    void hold_main_thread(std::chrono::milliseconds how_long);
    std::thread::id main_thread_id() const { return main_thread_.get_id(); }

    // Runs a task on the runtime and waits (at most ten seconds) for it.
    template <class T>
    T run_task(Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            auto f = asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future);
            if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                throw std::runtime_error("task timed out");
            return f.get();
        } else {
            // Through an optional: a future needs a value it can make empty.
            auto held = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
            auto f = asio::co_spawn(runtime_.executor(), held(std::move(task)), asio::use_future);
            if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                throw std::runtime_error("task timed out");
            return std::move(*f.get());
        }
    }
    // Polls until pred holds, for work the program starts without awaiting.
    bool wait_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    // Calls a command as the page of that window would, and waits (at most
    // ten seconds) for the answer: ok with the JSON text, or the error text.
    struct Answer {
        bool ok = false;
        std::string text;
        Json json() const { return Json::parse(text); }
    };
    Answer invoke(std::string_view label, std::string name, std::string_view args_json = "{}",
                  bool top_level = true);
    // The same call made by one particular document of the window, which
    // may since have been replaced.
    Answer invoke_from(std::string_view label, const Document& doc, std::string name,
                       std::string_view args_json = "{}");
    Answer invoke_from_windowless_view(std::string name, std::string_view args_json = "{}");
    // Starts a call without waiting; the answer comes through the future.
    std::future<Answer> start_invoke(std::string_view label, std::string name, std::string_view args_json = "{}");

    Bridge& bridge() { return bridge_; }

private:
    Answer wait(const std::function<void(Reply)>& start);
    void main_loop();

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MemoryWindow>, std::less<>> windows_;
    std::vector<WindowSettings> settings_;
    std::vector<Emitted> emitted_;
    std::optional<int> exit_status_;
    std::optional<std::string> create_error_;
    std::function<void()> before_create_;
    std::filesystem::path config_dir_;
    ShortcutService* shortcuts_ = nullptr;
    NotificationService* notifications_ = nullptr;
    std::atomic<bool> fail_emits_{false};
    std::shared_ptr<const ProcessLister> processes_;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread main_thread_;

    Runtime runtime_{2, 2};
    Bridge bridge_;
};

}  // namespace brivane::platform::testing
