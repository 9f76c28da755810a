// The exchange on libcurl's multi interface, driven by asio: one multi handle
// per io_context (an asio service), its sockets watched as stream
// descriptors and its timeouts on one steady timer, every curl call on one
// strand. Only name resolution runs elsewhere: curl hands it to a short-lived
// thread of its own and is told through a socket like any other.
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>

#include "platform/http/completion.h"
#include "platform/http/http_client.h"
#include "platform/http/openssl_trust.h"

namespace brivane::http {

struct Client::Backend {};

namespace {

using detail::Completion;
using detail::context_of;

bool curl_has_https() {
    static const bool ok = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || !(info->features & CURL_VERSION_SSL) || !info->protocols) return false;
        for (const char* const* p = info->protocols; *p; ++p)
            if (std::strcmp(*p, "https") == 0) return true;
        return false;
    }();
    return ok;
}

CURLcode use_trust(CURL*, void* ssl_ctx, void*) {
    detail::use_trust_store(ssl_ctx);
    return CURLE_OK;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// One request from its setup to its answer.
struct Transfer {
    Request request;
    std::chrono::steady_clock::time_point asked;
    std::unique_ptr<Completion> done;
    CURL* curl = nullptr;
    HeaderList headers;
    Response response;
    bool head_complete = false;
    std::size_t head_bytes = 0;
    bool too_large = false;

    Transfer(Request r, std::chrono::steady_clock::time_point at) : request(std::move(r)), asked(at) {}
    ~Transfer() { curl_easy_cleanup(curl); }

    void finish(Result<Response> result) {
        if (done) (*done)(std::move(result));
        done.reset();
    }
};

// Returning anything but n from a callback makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->head_bytes += n;
    if (t->head_bytes > t->request.answer_limit) return 0;
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        // An interim 1xx head is followed by the real one.
        if (code < 200) return n;
        t->head_complete = true;
        curl_off_t announced = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && std::uint64_t(announced) > t->request.answer_limit) {
            t->too_large = true;
            return 0;
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n > t->request.answer_limit - t->response.body.size()) {
        t->too_large = true;
        return 0;
    }
    t->response.body.append(data, n);
    return n;
}

// Sets the transfer's handle up; false when it cannot be made.
bool prepare(Transfer& t, std::chrono::milliseconds time_left) {
    const Request& request = t.request;
    for (const auto& [name, value] : request.headers)
        if (!t.headers.add(name + ": " + value)) return false;
    // No "100-continue" round trip: the body is small and sent at once.
    if (!t.headers.add("Expect:")) return false;
    t.curl = curl_easy_init();
    CURL* curl = t.curl;
    if (!curl) return false;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(time_left.count(), 1)));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t.headers.list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Left to curl, the store would be read anew for every connection, tens
    // of milliseconds that every other exchange waits behind.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_trust);

    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return true;
}

Result<Response> outcome(Transfer& t, CURLcode rc) {
    if (rc != CURLE_OK) {
        if (!t.head_complete) return error(curl_easy_strerror(rc));
        t.response.body_error = t.too_large ? "answer too large" : curl_easy_strerror(rc);
        t.response.body.clear();
        t.response.body.shrink_to_fit();
    }
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.response.status);
    return std::move(t.response);
}

// A socket curl asked us to watch. Gone once curl has let go of it, so that
// a wait still queued for it does nothing, even if the number is reused.
struct Watch {
    Watch(asio::io_context& io, curl_socket_t s) : descriptor(io), fd(s) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
};

class Engine : public asio::io_context::service {
public:
    static asio::io_context::id id;

    explicit Engine(asio::io_context& io)
        : asio::io_context::service(io), io_(io), strand_(asio::make_strand(io)), timer_(strand_) {
        if (!curl_has_https()) return;
        multi_ = curl_multi_init();
        if (!multi_) return;
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    ~Engine() override { stop(); }

    void start(std::unique_ptr<Transfer> t) {
        asio::post(strand_, [this, t = std::move(t)]() mutable { add(std::move(t)); });
    }

private:
    void shutdown() override { stop(); }

    // Drops every transfer unanswered, with the coroutines that await them.
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        for (auto& [curl, t] : transfers_) curl_multi_remove_handle(multi_, curl);
        transfers_.clear();
        if (multi_) curl_multi_cleanup(multi_);  // closes the cached connections
        multi_ = nullptr;
        while (!sockets_.empty()) forget(sockets_.begin()->first);
        timer_.cancel();
    }

    void add(std::unique_ptr<Transfer> t) {
        if (stopped_ || !multi_) return t->finish(error("https unavailable"));
        const auto spent = std::chrono::steady_clock::now() - t->asked;
        const auto left = t->request.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(spent);
        if (left <= std::chrono::milliseconds(0)) return t->finish(error("time limit reached"));
        if (!prepare(*t, left)) return t->finish(error("out of memory"));
        curl_easy_setopt(t->curl, CURLOPT_OPENSOCKETFUNCTION, on_open);
        curl_easy_setopt(t->curl, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(t->curl, CURLOPT_CLOSESOCKETFUNCTION, on_close);
        curl_easy_setopt(t->curl, CURLOPT_CLOSESOCKETDATA, this);
        CURL* curl = t->curl;
        transfers_.emplace(curl, std::move(t));
        if (curl_multi_add_handle(multi_, curl) != CURLM_OK) {
            auto failed = take(curl);
            failed->finish(error("https unavailable"));
        }
    }

    std::unique_ptr<Transfer> take(CURL* curl) {
        auto it = transfers_.find(curl);
        if (it == transfers_.end()) return nullptr;
        auto t = std::move(it->second);
        transfers_.erase(it);
        return t;
    }

    void act(curl_socket_t s, int events) {
        if (stopped_) return;
        int running = 0;
        curl_multi_socket_action(multi_, s, events, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* curl = msg->easy_handle;
            const CURLcode rc = msg->data.result;
            curl_multi_remove_handle(multi_, curl);
            if (auto t = take(curl)) t->finish(outcome(*t, rc));
        }
    }

    void arm(const std::shared_ptr<Watch>& w) {
        using wait = asio::posix::descriptor_base;
        arm(w, CURL_POLL_IN, &Watch::reading, wait::wait_read, CURL_CSELECT_IN);
        arm(w, CURL_POLL_OUT, &Watch::writing, wait::wait_write, CURL_CSELECT_OUT);
    }

    // One wait at a time for each direction curl wants.
    void arm(const std::shared_ptr<Watch>& w, int poll, bool Watch::*waiting,
             asio::posix::descriptor_base::wait_type type, int event) {
        if (!(w->wanted & poll) || (*w).*waiting) return;
        (*w).*waiting = true;
        w->descriptor.async_wait(type, asio::bind_executor(strand_, [this, w, waiting, event](const asio::error_code& ec) {
            (*w).*waiting = false;
            ready(w, ec, event);
        }));
    }

    void ready(const std::shared_ptr<Watch>& w, const asio::error_code& ec, int event) {
        if (w->gone || stopped_) return;
        act(w->fd, ec ? CURL_CSELECT_ERR : event);
        if (!w->gone) arm(w);
    }

    // The descriptor lets go of the number without closing it: curl does.
    void forget(curl_socket_t s) {
        auto it = sockets_.find(s);
        if (it == sockets_.end()) return;
        auto w = std::move(it->second);
        sockets_.erase(it);
        w->gone = true;
        asio::error_code ignored;
        w->descriptor.cancel(ignored);
        (void)w->descriptor.release();
    }

    static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
        auto* self = static_cast<Engine*>(user);
        if (what == CURL_POLL_REMOVE) {
            self->forget(s);
            return 0;
        }
        auto& w = self->sockets_[s];
        if (!w) {
            w = std::make_shared<Watch>(self->io_, s);
            asio::error_code ec;
            w->descriptor.assign(s, ec);
            // Unwatchable: the transfer ends at its time limit.
            if (ec) return 0;
        }
        w->wanted = what;
        self->arm(w);
        return 0;
    }

    static int on_timer(CURLM*, long ms, void* user) {
        auto* self = static_cast<Engine*>(user);
        self->timer_.cancel();
        if (ms < 0) return 0;
        self->timer_.expires_after(std::chrono::milliseconds(ms));
        self->timer_.async_wait(asio::bind_executor(self->strand_, [self](const asio::error_code& ec) {
            if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
        }));
        return 0;
    }

    // curl closes some sockets of its own (the name resolver's) without a
    // word, and the next connection often gets the same number: what we
    // watched under it is stale then.
    static curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* address) {
        const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (s != CURL_SOCKET_BAD) static_cast<Engine*>(user)->forget(s);
        return s;
    }

    static int on_close(void* user, curl_socket_t s) {
        static_cast<Engine*>(user)->forget(s);
        return ::close(s);
    }

    asio::io_context& io_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    std::map<curl_socket_t, std::shared_ptr<Watch>> sockets_;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
    bool stopped_ = false;
};

asio::io_context::id Engine::id;

}  // namespace

Result<std::shared_ptr<Client>> Client::create() {
    if (!curl_has_https()) return error("https unavailable");
    return std::shared_ptr<Client>(new Client(std::make_shared<Backend>()));
}

Client::~Client() = default;

Task<Result<Response>> Client::exchange(Request request) {
    const auto asked = std::chrono::steady_clock::now();
    if (auto ok = detail::check_request(request); !ok) co_return std::move(ok).take_error();
    const auto ex = co_await asio::this_coro::executor;
    asio::io_context* io = context_of(ex);
    if (!io) co_return error("https unavailable");
    Engine* engine = &asio::use_service<Engine>(*io);
    auto transfer = std::make_unique<Transfer>(std::move(request), asked);
    co_return co_await detail::awaiting([engine, &transfer](std::unique_ptr<Completion> done) {
        transfer->done = std::move(done);
        engine->start(std::move(transfer));
    });
}

}  // namespace brivane::http
