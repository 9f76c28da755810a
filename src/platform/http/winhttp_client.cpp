// The exchange on WinHTTP's asynchronous mode: its status callback runs on
// WinHTTP's own threads and only posts what it was told onto the awaiting
// coroutine's io_context, where every step of a request runs on one strand.
// WinHTTP's timeouts are per phase: the request's one time limit is a timer
// of ours that ends the exchange and closes the request handle.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/http/completion.h"
#include "platform/http/http_client.h"
#include "platform/win32/wide.h"

namespace brivane::http {

using platform::win32::wide;

// One session for the client, closed when its last request has gone.
struct Client::Backend {
    HINTERNET session = nullptr;
    ~Backend() {
        if (session) WinHttpCloseHandle(session);
    }
};

namespace {

using detail::Completion;
using detail::context_of;

using Clock = std::chrono::steady_clock;

class Engine;

// What WinHTTP's threads may reach: the engine to post to, while its
// io_context still runs its services. It holds nothing of the io_context,
// since a transfer may go last on one of WinHTTP's threads.
struct Hub {
    std::mutex lock;
    Engine* engine = nullptr;  // none once the io_context shuts down
};

// One request from its setup to its answer. WinHTTP holds a reference
// through the handle's context until it says the handle is closing.
struct Transfer {
    Transfer(Request r, Clock::time_point at, std::shared_ptr<Client::Backend> b, std::shared_ptr<Hub> h)
        : request(std::move(r)), asked(at), backend(std::move(b)), hub(std::move(h)) {}

    Request request;
    Clock::time_point asked;
    std::shared_ptr<Client::Backend> backend;
    std::shared_ptr<Hub> hub;
    // Both touched on the strand only, and gone before WinHTTP lets go.
    std::unique_ptr<Completion> done;
    std::unique_ptr<asio::steady_timer> timer;
    HINTERNET connection = nullptr;
    HINTERNET handle = nullptr;
    std::shared_ptr<Transfer> held_by_winhttp;
    Response response;
    bool head_complete = false;
    bool too_large = false;
    // The body's length as the head gave it, when a body follows.
    std::optional<std::uint64_t> announced;
    std::vector<char> buffer;
};

// A status as WinHTTP gave it, copied off its thread.
struct Event {
    DWORD status = 0;
    DWORD length = 0;
    DWORD error = 0;
};

class Engine : public asio::io_context::service {
public:
    static asio::io_context::id id;

    explicit Engine(asio::io_context& io)
        : asio::io_context::service(io), strand_(asio::make_strand(io)), hub_(std::make_shared<Hub>()) {
        hub_->engine = this;
    }
    ~Engine() override { stop(); }

    const std::shared_ptr<Hub>& hub() const { return hub_; }

    void start(std::shared_ptr<Transfer> t) { post([this, t = std::move(t)]() mutable { begin(std::move(t)); }); }

    template <class F>
    void post(F f) {
        asio::post(strand_, std::move(f));
    }

    // On the strand: the next step for what WinHTTP reported.
    void on(const std::shared_ptr<Transfer>& t, Event e) {
        if (!t->done) return;
        switch (e.status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(t->handle, nullptr)) fail(t, GetLastError());
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            headers(t);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            // WinHTTP may end a body that the connection cut short as if it
            // were whole.
            if (e.length == 0 && t->announced && *t->announced != t->response.body.size())
                return fail(t, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
            if (e.length == 0) return finish(t, std::move(t->response));
            if (e.length > t->request.answer_limit - t->response.body.size()) {
                t->too_large = true;
                return fail(t, ERROR_WINHTTP_OPERATION_CANCELLED);
            }
            t->response.body.append(t->buffer.data(), e.length);
            read(t);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            fail(t, e.error);
            break;
        default:
            break;
        }
    }

private:
    void shutdown() override { stop(); }

    // Drops every exchange unanswered, with the coroutines that await them.
    void stop() {
        {
            std::lock_guard lock(hub_->lock);
            if (!hub_->engine) return;
            hub_->engine = nullptr;
        }
        auto transfers = std::move(transfers_);
        for (auto& [handle, t] : transfers) {
            t->done.reset();
            close(*t);
        }
    }

    void begin(std::shared_ptr<Transfer> t) {
        using std::chrono::milliseconds;
        const auto left = t->request.timeout - std::chrono::duration_cast<milliseconds>(Clock::now() - t->asked);
        if (left <= milliseconds(0)) return finish(t, error("time limit reached"));
        auto ok = open(t, left);
        if (!ok) return finish(t, std::move(ok).take_error());
        transfers_.emplace(t->handle, t);
        t->timer = std::make_unique<asio::steady_timer>(strand_, t->asked + t->request.timeout);
        t->timer->async_wait([this, w = std::weak_ptr<Transfer>(t)](const asio::error_code& ec) {
            if (auto t = w.lock(); t && !ec) fail(t, ERROR_WINHTTP_TIMEOUT);
        });
        // The body stays in the transfer until WinHTTP has sent it.
        auto* body = t->request.body.empty() ? nullptr : t->request.body.data();
        const auto size = DWORD(t->request.body.size());
        if (!WinHttpSendRequest(t->handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                                reinterpret_cast<DWORD_PTR>(t.get())))
            fail(t, GetLastError());
    }

    Result<void> open(const std::shared_ptr<Transfer>& shared, std::chrono::milliseconds left) {
        Transfer& t = *shared;
        std::wstring url = wide(t.request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = DWORD(-1);
        parts.dwUrlPathLength = DWORD(-1);
        parts.dwExtraInfoLength = DWORD(-1);
        if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS)
            return error("not an https URL");
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        t.connection = WinHttpConnect(t.backend->session, host.c_str(), parts.nPort, 0);
        if (!t.connection) return error("https unavailable");
        t.handle = WinHttpOpenRequest(t.connection, wide(t.request.method).c_str(), path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (!t.handle) return error("https unavailable");
        // From here every status of the handle, its closing last, finds the
        // transfer.
        auto* context = shared.get();
        if (!WinHttpSetOption(t.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
            return error("https unavailable");
        t.held_by_winhttp = shared;
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(t.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
            return error("https unavailable");
        // The head has the body's bound; not every WinHTTP knows the option.
        DWORD head = DWORD(std::min<std::size_t>(t.request.answer_limit, MAXDWORD));
        WinHttpSetOption(t.handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head, sizeof head);
        const int ms = int(std::min<std::int64_t>(left.count(), INT32_MAX));
        WinHttpSetTimeouts(t.handle, ms, ms, ms, ms);

        std::wstring lines;
        for (const auto& [name, value] : t.request.headers) lines += wide(name + ": " + value + "\r\n");
        if (!lines.empty() && !WinHttpAddRequestHeaders(t.handle, lines.c_str(), DWORD(lines.size()),
                                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return error("bad header");
        return {};
    }

    void headers(const std::shared_ptr<Transfer>& t) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(t->handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail(t, GetLastError());
        DWORD head = 0;
        WinHttpQueryHeaders(t->handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &head,
                            WINHTTP_NO_HEADER_INDEX);
        if (head / sizeof(wchar_t) > t->request.answer_limit) return fail(t, ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
        t->response.status = long(status);
        t->head_complete = true;
        const bool bodiless = t->request.method == "HEAD" || status == 204 || status == 304;
        if (!bodiless) t->announced = content_length(t->handle);
        if (t->announced > t->request.answer_limit) {
            t->too_large = true;
            return fail(t, ERROR_WINHTTP_OPERATION_CANCELLED);
        }
        read(t);
    }

    // Read as text: not every WinHTTP gives 64-bit numbers. A length that
    // does not read counts as none, and the bytes as they come are bounded.
    static std::optional<std::uint64_t> content_length(HINTERNET handle) {
        wchar_t text[32];
        DWORD size = sizeof text;
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return std::nullopt;
        const std::size_t n = size / sizeof(wchar_t);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
            // Past 64 bits it is past every bound.
            value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + std::uint64_t(text[i] - L'0');
        }
        if (n == 0) return std::nullopt;
        return value;
    }

    // One byte past the bound is asked for, so that an answer just too long
    // shows itself.
    void read(const std::shared_ptr<Transfer>& t) {
        const std::size_t room = t->request.answer_limit - t->response.body.size();
        t->buffer.resize(std::min<std::size_t>(room + 1, 16 * 1024));
        if (!WinHttpReadData(t->handle, t->buffer.data(), DWORD(t->buffer.size()), nullptr)) fail(t, GetLastError());
    }

    void fail(const std::shared_ptr<Transfer>& t, DWORD code) {
        if (!t->done) return;
        const std::string text =
            code == ERROR_WINHTTP_TIMEOUT ? "time limit reached" : "https failed (" + std::to_string(code) + ")";
        if (!t->head_complete) return finish(t, error(text));
        t->response.body_error = t->too_large ? "answer too large" : text;
        t->response.body.clear();
        t->response.body.shrink_to_fit();
        finish(t, std::move(t->response));
    }

    void finish(const std::shared_ptr<Transfer>& t, Result<Response> result) {
        if (!t->done) return;
        (*t->done)(std::move(result));
        t->done.reset();
        transfers_.erase(t->handle);
        close(*t);
    }

    static void close(Transfer& t) {
        t.timer.reset();
        if (t.handle) WinHttpCloseHandle(std::exchange(t.handle, nullptr));
        if (t.connection) WinHttpCloseHandle(std::exchange(t.connection, nullptr));
    }

    asio::strand<asio::io_context::executor_type> strand_;
    std::shared_ptr<Hub> hub_;
    std::map<HINTERNET, std::shared_ptr<Transfer>> transfers_;
};

asio::io_context::id Engine::id;

// On WinHTTP's threads, or within a call that started an operation.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* t = reinterpret_cast<Transfer*>(context);
    if (!t) return;
    std::shared_ptr<Transfer> last;  // let go of after the lock
    std::lock_guard lock(t->hub->lock);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        last = std::move(t->held_by_winhttp);
        return;
    }
    Event e{status, length, 0};
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) e.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    if (Engine* engine = t->hub->engine)
        engine->post([engine, t = t->held_by_winhttp, e] {
            if (t) engine->on(t, e);
        });
}

}  // namespace

Result<std::shared_ptr<Client>> Client::create() {
    auto backend = std::make_shared<Backend>();
    backend->session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!backend->session) return error("https unavailable");
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(backend->session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        WinHttpSetStatusCallback(backend->session, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return error("https unavailable");
    return std::shared_ptr<Client>(new Client(std::move(backend)));
}

Client::~Client() = default;

Task<Result<Response>> Client::exchange(Request request) {
    const auto asked = Clock::now();
    if (auto ok = detail::check_request(request); !ok) co_return std::move(ok).take_error();
    const auto ex = co_await asio::this_coro::executor;
    asio::io_context* io = context_of(ex);
    if (!io) co_return error("https unavailable");
    Engine* engine = &asio::use_service<Engine>(*io);
    auto transfer = std::make_shared<Transfer>(std::move(request), asked, backend_, engine->hub());
    co_return co_await detail::awaiting([engine, &transfer](std::unique_ptr<Completion> done) {
        transfer->done = std::move(done);
        engine->start(std::move(transfer));
    });
}

}  // namespace brivane::http
