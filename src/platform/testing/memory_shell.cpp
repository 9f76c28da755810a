/*
 * An in-memory application and its windows, which record what is done to them instead of showing
 * anything. MemoryApp runs a real thread as its main thread, fed from a queue; window operations
 * are sent there and change the window's state under that window's mutex. The plain setters and
 * getters take the same mutex directly from the calling thread, so a test can steer loads and
 * failures and read results at any moment. Calls into the bridge are made on behalf of a Caller
 * that says which window and document they come from.
 */
#include "platform/testing/memory_shell.h"

namespace brivane::platform::testing {

MemoryWindow::MemoryWindow(MemoryApp& app, std::string label, std::string url)
    : app_(app), label_(std::move(label)), url_(std::move(url)) {}

// Runs fn on the main thread with the window's mutex held, so fn must not call a member that locks
// it again. The captured self keeps the window alive until then, which is what makes the bare this
// inside the callers' lambdas valid.
template <class F>
Task<std::invoke_result_t<F&>> MemoryWindow::on_main(F fn) {
    auto self = shared_from_this();
    return app_.on_main([self, fn = std::move(fn)]() mutable {
        std::lock_guard lock(self->mutex_);
        self->last_thread_ = std::this_thread::get_id();
        return fn();
    });
}

Task<Result<std::string>> MemoryWindow::current_url() {
    return on_main([this]() -> Result<std::string> {
        if (!url_) return error("address unavailable");
        return *url_;
    });
}

Task<Result<Document>> MemoryWindow::current_document() {
    return on_main([this]() -> Result<Document> {
        if (!url_) return error("address unavailable");
        return Document{document_, *url_};
    });
}

Task<Result<void>> MemoryWindow::eval(std::string script) { return evaluate(std::nullopt, std::move(script)); }

Task<Result<void>> MemoryWindow::eval_in(uint64_t document, std::string script) {
    return evaluate(document, std::move(script));
}

// The hook is taken out under the lock, so it fires once, but runs with the lock released, so it
// may call navigate() or other locking members. The document is compared only afterwards: a
// navigation made by the hook turns the evaluation into "another document".
Task<Result<void>> MemoryWindow::evaluate(std::optional<uint64_t> document, std::string script) {
    auto self = shared_from_this();
    return app_.on_main([self, document, script = std::move(script)]() mutable -> Result<void> {
        std::function<void()> before;
        {
            std::lock_guard lock(self->mutex_);
            before = std::exchange(self->before_eval_, {});
        }
        if (before) before();
        std::lock_guard lock(self->mutex_);
        self->last_thread_ = std::this_thread::get_id();
        if (document && *document != self->document_) return error("another document");
        // Recorded before the failure check, so evaluated() also lists scripts that failed, but
        // not those refused for their document.
        self->evaluated_.push_back(std::move(script));
        if (self->fail_eval_ || self->counts_.closed) return error("evaluation failed");
        return {};
    });
}

Task<Result<void>> MemoryWindow::show() {
    return on_main([this]() -> Result<void> {
        // Counts calls, not changes: showing a visible window adds one as well.
        ++counts_.shown;
        counts_.visible = true;
        return {};
    });
}
Task<Result<void>> MemoryWindow::hide() {
    return on_main([this]() -> Result<void> {
        ++counts_.hidden;
        counts_.visible = false;
        return {};
    });
}
Task<Result<void>> MemoryWindow::focus() {
    return on_main([this]() -> Result<void> {
        ++counts_.focused;
        return {};
    });
}
Task<Result<void>> MemoryWindow::unminimize() {
    return on_main([this]() -> Result<void> {
        ++counts_.unminimized;
        return {};
    });
}
Task<Result<void>> MemoryWindow::set_click_through(bool enabled) {
    return on_main([this, enabled]() -> Result<void> {
        counts_.click_through = enabled;
        return {};
    });
}
Task<Result<bool>> MemoryWindow::is_visible() {
    return on_main([this]() -> Result<bool> { return counts_.visible; });
}
Task<Result<void>> MemoryWindow::close() {
    return on_main([this]() -> Result<void> {
        // The window stays in the app's map. get_window() hides it from now on, while window()
        // still returns it for inspection.
        counts_.closed = true;
        counts_.visible = false;
        return {};
    });
}

// Replaces the document at once and drops a load in progress. The new token makes earlier
// Documents stale: one taken at token 4 no longer matches when document_ is 5.
void MemoryWindow::navigate(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
    pending_.reset();
    ++document_;
}
// The old address and token stay in force until commit_load(), but caller() already reports its
// document as not current.
void MemoryWindow::begin_load(std::string url) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(url);
}
void MemoryWindow::commit_load() {
    std::lock_guard lock(mutex_);
    // Without a begun load, or after navigate() dropped it, nothing changes and the token stays.
    if (!pending_) return;
    url_ = std::move(*pending_);
    pending_.reset();
    ++document_;
}
Document MemoryWindow::document() const {
    std::lock_guard lock(mutex_);
    // An unreadable address becomes an empty string here, whereas current_document() reports an
    // error for it.
    return Document{document_, url_.value_or("")};
}
Caller MemoryWindow::caller(const Document& doc, bool top_level) {
    std::lock_guard lock(mutex_);
    // The last field is true only if the token is still the window's and no load is pending.
    return Caller{shared_from_this(), top_level, doc.url, doc.token == document_ && !pending_};
}
void MemoryWindow::make_address_unreadable() {
    std::lock_guard lock(mutex_);
    url_.reset();
}
void MemoryWindow::fail_evaluations(bool fail) {
    std::lock_guard lock(mutex_);
    fail_eval_ = fail;
}
void MemoryWindow::before_next_evaluation(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    before_eval_ = std::move(fn);
}
std::vector<std::string> MemoryWindow::evaluated() const {
    std::lock_guard lock(mutex_);
    return evaluated_;
}
MemoryWindow::Counts MemoryWindow::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}
std::thread::id MemoryWindow::last_thread() const {
    std::lock_guard lock(mutex_);
    return last_thread_;
}

// The thread enters main_loop() right here, so the queue, its mutex and its condition variable
// must be declared before main_thread_.
MemoryApp::MemoryApp(const Manifest& manifest, CommandLookup lookup)
    : main_thread_([this] { main_loop(); }), bridge_(*this, manifest, std::move(lookup)) {}

MemoryApp::~MemoryApp() {
    // During the shutdown the queue still accepts work and the main thread still runs it; posts
    // are refused only once stopping_ is set.
    runtime_.shutdown();
    {
        std::lock_guard lock(queue_mutex_);
        // Set under the queue's mutex, so main_loop() cannot miss it between testing its condition
        // and going to sleep.
        stopping_ = true;
    }
    queue_cv_.notify_all();
    main_thread_.join();
    // What never ran holds coroutine handlers of the runtime: let them go
    // while it still exists.
    queue_.clear();
}

void MemoryApp::main_loop() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(queue_mutex_);
            queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Stopping wins over waiting work: what is still queued is not run.
            if (stopping_) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the queue unlocked, so fn may post more work.
        fn();
    }
}

bool MemoryApp::post_to_main(std::function<void()> fn) {
    {
        std::lock_guard lock(queue_mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(fn));
    }
    queue_cv_.notify_one();
    return true;
}

void MemoryApp::run_on_main(std::function<void()> fn) {
    // On the main thread fn runs in place; queueing it and waiting would block the very thread
    // that has to run it.
    if (std::this_thread::get_id() == main_thread_.get_id()) return fn();
    std::promise<void> done;
    auto ran = done.get_future();
    // Capturing by reference works because the caller waits below until fn is done. When the post
    // is refused, fn does not run at all.
    if (!post_to_main([&] {
            fn();
            done.set_value();
        }))
        return;
    ran.wait();
}

// Returns as soon as the main thread has begun to sleep, so whatever the caller posts next has to
// wait behind it.
void MemoryApp::hold_main_thread(std::chrono::milliseconds how_long) {
    std::promise<void> begun;
    auto started = begun.get_future();
    post_to_main([&begun, how_long] {
        begun.set_value();
        std::this_thread::sleep_for(how_long);
    });
    started.wait();
}

// Tests pred before the clock, so it is asked at least once even with a limit of zero, and once
// more after the last sleep. With a limit of 12 ms it is asked at about 0, 5, 10 and 15 ms.
bool MemoryApp::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::shared_ptr<Window> MemoryApp::get_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // counts() locks the window while the app's mutex is held. The order is app first, then
    // window, so code holding a window's mutex must not call a member that takes the app's.
    if (it == windows_.end() || it->second->counts().closed) return nullptr;
    return it->second;
}

Task<Result<std::shared_ptr<Window>>> MemoryApp::create_window(WindowSettings settings) {
    return on_main([this, settings = std::move(settings)]() mutable { return open_window(std::move(settings)); });
}

Result<std::shared_ptr<Window>> MemoryApp::open_window(WindowSettings settings) {
    // A one-time hook, run before the lock is taken, so it can add a window with the same label
    // and have the check below find it.
    if (auto before = std::exchange(before_create_, {})) before();
    std::lock_guard lock(mutex_);
    if (create_error_) return error(*create_error_);
    // Only an open window blocks its label; a closed one is replaced in the map.
    if (auto it = windows_.find(settings.label); it != windows_.end() && !it->second->counts().closed)
        return error("a window labelled " + settings.label + " already exists");
    auto w = std::make_shared<MemoryWindow>(*this, settings.label, settings.url);
    // Needs no window lock, since nobody else has the pointer yet.
    if (!settings.visible) w->counts_.visible = false;
    windows_[settings.label] = w;
    settings_.push_back(std::move(settings));
    return std::shared_ptr<Window>(w);
}

void MemoryApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    // Recorded whether or not a window with this label exists, unlike emit_text_to().
    emitted_.push_back({std::string(label), std::string(event), payload, to_json_text(payload)});
}

Result<void> MemoryApp::emit_text_to(std::string_view label, uint64_t document, std::string_view event,
                                     std::string json_text) {
    std::lock_guard lock(mutex_);
    if (fail_emits_) return error("emit failed");
    auto it = windows_.find(label);
    // A missing window or another document drops the event silently and still counts as success.
    if (it == windows_.end() || it->second->document().token != document) return {};
    // Braced initializers are evaluated from left to right, so the text is parsed before it is
    // moved away.
    emitted_.push_back({std::string(label), std::string(event), Json::parse(json_text), std::move(json_text)});
    return {};
}

void MemoryApp::exit(int status) {
    std::lock_guard lock(mutex_);
    // The first status is kept; later calls change nothing.
    if (!exit_status_) exit_status_ = status;
}

std::shared_ptr<MemoryWindow> MemoryApp::add_window(std::string label, std::string url) {
    auto w = std::make_shared<MemoryWindow>(*this, label, std::move(url));
    std::lock_guard lock(mutex_);
    // Replaces a window of the same label without the check that open_window() makes.
    windows_[std::move(label)] = w;
    return w;
}

// Only the map entry goes; holders of the shared pointer keep a working window.
void MemoryApp::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

std::shared_ptr<MemoryWindow> MemoryApp::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<WindowSettings> MemoryApp::created_settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}
std::vector<Emitted> MemoryApp::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}
std::optional<int> MemoryApp::exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_status_;
}

// Blocks until the reply or for ten seconds. The reply shares ownership of the promise, so one
// that comes after the timeout still has somewhere to write. It may be called only once, as a
// second set_value throws.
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
    auto w = window(label);
    // An unknown label counts as a view without a window, and top_level is then ignored.
    if (!w) return invoke_from_windowless_view(std::move(name), args_json);
    // Uses the document of this moment, so the caller is current unless a load is pending or the
    // window navigates between the two calls.
    Caller caller = w->caller(w->document(), top_level);
    return wait([&](Reply reply) { bridge_.invoke(caller, std::move(name), args_json, std::move(reply)); });
}

MemoryApp::Answer MemoryApp::invoke_from(std::string_view label, const Document& doc, std::string name,
                                         std::string_view args_json) {
    auto w = window(label);
    // Passing a Document saved before a navigation stands for a call from a page already left.
    // Without a window the caller is not current either.
    Caller caller = w ? w->caller(doc) : Caller{nullptr, true, doc.url, false};
    return wait([&](Reply reply) { bridge_.invoke(caller, std::move(name), args_json, std::move(reply)); });
}

MemoryApp::Answer MemoryApp::invoke_from_windowless_view(std::string name, std::string_view args_json) {
    return wait([&](Reply reply) { bridge_.invoke(Caller{nullptr, true, {}, true}, std::move(name), args_json, std::move(reply)); });
}

// Hands back the future without waiting for the reply, so a test can act while the command runs;
// the ten-second limit of wait() does not apply.
std::future<MemoryApp::Answer> MemoryApp::start_invoke(std::string_view label, std::string name,
                                                       std::string_view args_json) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto w = window(label);
    Caller caller = w ? w->caller(w->document()) : Caller{nullptr, true, {}, true};
    bridge_.invoke(caller, std::move(name), args_json,
                   [promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
    return future;
}

}  // namespace brivane::platform::testing
