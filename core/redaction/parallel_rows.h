#pragma once
// A small fan-out for the pixel loops of burning and encoding. The runtime's worker pool lives
// in a library the redaction core must not depend on, and these loops are short-lived, so a
// handful of threads per call is cheap enough.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace veilmark {

inline std::size_t worker_count() {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// Runs fn(begin, end) over [0, count) in chunks of `chunk` items. Workers (the calling thread
// among them) take the next chunk as they become free, so on a busy machine a worker that gets
// little CPU time holds up the call by one chunk at most instead of a fixed share of the work.
template <typename Fn>
void parallel_chunks(std::size_t count, std::size_t chunk, Fn&& fn) {
    if (count == 0) return;
    chunk = std::max<std::size_t>(1, chunk);
    const std::size_t chunks = (count + chunk - 1) / chunk;
    const std::size_t threads = std::min(worker_count(), chunks);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= chunks) return;
            fn(i * chunk, std::min(count, (i + 1) * chunk));
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (auto& h : helpers) h.join();
}

}  // namespace veilmark
