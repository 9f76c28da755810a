// What the UDP connection's files share inside.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

namespace brivane::turn {

// Completes an operation refused because the connection is closed.
template <class Handler, class... Rest>
void complete_aborted(Handler handler, const asio::any_io_executor& fallback, Rest... rest) {
    auto ex = asio::get_associated_executor(handler, fallback);
    asio::post(ex, [h = std::move(handler), rest...]() mutable {
        std::move(h)(asio::error_code(asio::error::operation_aborted), rest...);
    });
}

}  // namespace brivane::turn
