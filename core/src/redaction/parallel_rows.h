#pragma once
// A small fan-out for the pixel loops of burning and encoding. The runtime's worker pool lives
// in a library the redaction core must not depend on, and these loops are short-lived, so a
// handful of threads per call is cheap enough.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace veilmark {

// Splits [0, count) into contiguous chunks and runs fn(begin, end) on each, the calling thread
// taking the first. Chunks never hold fewer than min_chunk items, so small jobs stay on the
// caller's thread.
template <typename Fn>
void parallel_ranges(std::size_t count, std::size_t min_chunk, Fn&& fn) {
    if (count == 0) return;
    const std::size_t hw = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t by_size = std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_chunk));
    const std::size_t parts = std::min({hw, by_size, count});
    if (parts <= 1) {
        fn(std::size_t{0}, count);
        return;
    }
    const std::size_t base = count / parts;
    const std::size_t extra = count % parts;
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    std::size_t begin = base + (extra > 0 ? 1 : 0);
    const std::size_t first_end = begin;
    for (std::size_t p = 1; p < parts; ++p) {
        const std::size_t len = base + (p < extra ? 1 : 0);
        const std::size_t end = begin + len;
        workers.emplace_back([&fn, begin, end] { fn(begin, end); });
        begin = end;
    }
    fn(std::size_t{0}, first_end);
    for (auto& w : workers) w.join();
}

}  // namespace veilmark
