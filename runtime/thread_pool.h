#pragma once
// The runtime's one worker pool: data-parallel loops whose collected results keep input order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/tensor.h"

namespace veilmark::rt {

class ThreadPool {
  public:
    // `threads` counts the calling thread too: a pool of 1 runs everything inline, a pool of n
    // starts n - 1 workers. 0 means one per core.
    explicit ThreadPool(std::size_t threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // How many threads can run a loop at once, the caller included.
    std::size_t size() const { return workers_.size() + 1; }

    // Runs fn(i) for every i in [0, n) and returns when all have finished. The caller takes part,
    // so a loop started from inside another loop's body always makes progress: nesting never
    // deadlocks, whatever the number of workers. The first exception thrown by a body is rethrown
    // here after every index has run or been skipped.
    void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn);

    // Splits [0, n) into at most size() * 4 contiguous ranges of at least `grain` items and runs
    // fn(begin, end) on each: the form for cheap per-item bodies.
    void parallel_ranges(std::size_t n, std::size_t grain,
                         const std::function<void(std::size_t, std::size_t)>& fn);

    // fn(i) for every i, results in input order whatever the scheduling.
    template <class F>
    auto map(std::size_t n, F&& fn) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
        using R = std::invoke_result_t<F&, std::size_t>;
        std::vector<std::optional<R>> slots(n);
        parallel_for(n, [&](std::size_t i) { slots[i].emplace(fn(i)); });
        std::vector<R> out;
        out.reserve(n);
        for (auto& s : slots) out.push_back(std::move(*s));
        return out;
    }

    // The process-wide pool, one thread per core, started on first use.
    static ThreadPool& default_pool();

    // Storage of tensors that graph runs on this pool no longer need is kept for later
    // tensors, so repeated runs do not pay for fresh memory again. A later tensor takes the
    // smallest kept block that holds it, one under kHugeBlockBytes only a block at most twice
    // its size. When none fits, kept blocks of kHugeBlockBytes or more that are smaller than
    // the tensor are freed until as much is freed as it needs: the fresh block takes their
    // place, and what the pool holds stays near the most a run has alive at once instead of
    // growing by every large shape it meets. At most kMaxCachedBytes are kept.
    static constexpr std::size_t kMaxCachedBytes = std::size_t{512} << 20;
    void recycle(Tensor&& tensor);
    std::optional<Tensor> reuse(DType dtype, const Shape& shape);
    // Frees kept blocks, the largest first, until at most `keep_bytes` remain: between the
    // stages of a task, what the next stage's smaller tensors can use stays and the rest goes.
    void trim_to(std::size_t keep_bytes);
    void trim() { trim_to(0); }
    std::size_t cached_bytes();

  private:
    struct Job;
    void worker_loop();
    static void run_indices(Job& job);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;

    std::mutex bin_mutex_;
    std::vector<Tensor> bin_;
    std::size_t bin_bytes_ = 0;
};

}  // namespace veilmark::rt
