// What each system's exchange shares with the awaiting coroutine: where its
// answer goes, and the io_context the exchange runs on.
#pragma once

#include <memory>
#include <utility>

#include "common/runtime.h"
#include "platform/http/http_client.h"

namespace brivane::http::detail {

// Where a finished exchange goes: the awaiting coroutine, resumed on its
// own executor, which is kept busy until then.
class Completion {
public:
    virtual ~Completion() = default;
    virtual void operator()(Result<Response> result) = 0;
};

template <class Handler>
class CompletionFor final : public Completion {
public:
    explicit CompletionFor(Handler handler)
        : handler_(std::move(handler)),
          work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}
    void operator()(Result<Response> result) override {
        auto work = std::move(work_);
        asio::post(work, [handler = std::move(handler_), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
    }

private:
    Handler handler_;
    asio::any_io_executor work_;
};

// What the awaiting coroutine co_awaits: start is handed the completion and
// sets the exchange going.
template <class Start>
auto awaiting(Start start) {
    auto init = [start = std::move(start)](auto handler) mutable {
        start(std::make_unique<CompletionFor<decltype(handler)>>(std::move(handler)));
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Response>)>(std::move(init),
                                                                                        asio::use_awaitable);
}

// The io_context under the executors the runtime hands out: its own, and
// strands over it.
inline asio::io_context* context_of(const asio::any_io_executor& ex) {
    if (auto* e = ex.target<asio::io_context::executor_type>()) return &e->context();
    if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
        return &s->get_inner_executor().context();
    if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return context_of(s->get_inner_executor());
    return nullptr;
}

}  // namespace brivane::http::detail
