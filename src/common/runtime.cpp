/*
 * Starts the workers that run the io_context and, on the first shutdown, stops and joins them
 * before the blocking pool.
 */
#include "common/runtime.h"

namespace brivane {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), pool_(blocking_threads) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    // The destructor comes here again after an explicit shutdown.
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    pool_.stop();
    pool_.join();
}

}  // namespace brivane
