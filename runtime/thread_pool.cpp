/*
 * Shares index loops between worker threads and the calling thread, and keeps released tensor
 * storage for later tensors. A loop becomes a Job on the queue; the caller and the workers claim
 * indices from its atomic counter, and the caller then waits until the finished count reaches n.
 * The queue and stop flag belong to mutex_, the kept blocks to bin_mutex_. bin_bytes_ must equal
 * the summed capacity of bin_, so code that adds or removes a block changes both under the lock.
 */
#include "runtime/thread_pool.h"

#include <algorithm>
#include <atomic>

namespace veilmark::rt {

// fn points at the caller's function, not a copy. That holds because parallel_for returns only
// after all n indices are finished, and later claims get an index past the end. The Job itself is
// shared, since a worker may still touch its counters or done_mutex after the caller has left.
struct ThreadPool::Job {
    const std::function<void(std::size_t)>* fn = nullptr;
    std::size_t n = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::mutex done_mutex;
    std::condition_variable done;
    std::mutex error_mutex;
    std::exception_ptr error;
};

ThreadPool::ThreadPool(std::size_t threads) {
    // hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps threads
    // - 1 from wrapping around.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that a worker cannot miss it between checking the flag and going to
        // sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

ThreadPool& ThreadPool::default_pool() {
    static ThreadPool pool(0);
    return pool;
}

void ThreadPool::run_indices(Job& job) {
    for (;;) {
        // Each add yields a different index, so relaxed order is enough. next runs past n, once
        // for each thread that finds nothing left.
        const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.n) return;
        bool failed;
        {
            std::lock_guard lock(job.error_mutex);
            failed = job.error != nullptr;
        }
        // After an error the remaining indices are still claimed and counted, only not run;
        // otherwise finished would never reach n and the caller would wait forever.
        if (!failed) {
            try {
                (*job.fn)(i);
            } catch (...) {
                std::lock_guard lock(job.error_mutex);
                if (!job.error) job.error = std::current_exception();
            }
        }
        // With n = 8, the thread whose add returns 7 is the last. Taking done_mutex keeps the
        // notification from falling between the caller's check and its sleep, and the release
        // order lets the caller read error without error_mutex.
        if (job.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == job.n) {
            std::lock_guard lock(job.done_mutex);
            job.done.notify_all();
        }
    }
}

void ThreadPool::worker_loop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                // A job leaves the queue once every index is claimed; its owner waits for the rest.
                while (!queue_.empty() &&
                       queue_.front()->next.load(std::memory_order_relaxed) >= queue_.front()->n)
                    queue_.pop_front();
                if (!queue_.empty() || stopping_) break;
                wake_.wait(lock);
            }
            // Stopping alone does not end a worker: jobs with unclaimed indices are taken first.
            if (queue_.empty()) return;
            job = queue_.front();
        }
        run_indices(*job);
    }
}

void ThreadPool::parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    if (workers_.empty() || n == 1) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->n = n;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
    }
    // The caller works too, so at most n - 1 workers are of use: n = 3 with 8 workers wakes two.
    if (n - 1 >= workers_.size()) {
        wake_.notify_all();
    } else {
        for (std::size_t i = 0; i + 1 < n; ++i) wake_.notify_one();
    }
    run_indices(*job);
    {
        std::unique_lock lock(job->done_mutex);
        job->done.wait(lock, [&] { return job->finished.load(std::memory_order_acquire) == n; });
    }
    {
        std::lock_guard lock(mutex_);
        // A worker may have dropped the job already, so not finding it is normal.
        auto it = std::find(queue_.begin(), queue_.end(), job);
        if (it != queue_.end()) queue_.erase(it);
    }
    if (job->error) std::rethrow_exception(job->error);
}

void ThreadPool::recycle(Tensor&& tensor) {
    // On an early return nothing has been moved, so the storage stays with the caller's tensor.
    if (!tensor.is_owned() || tensor.capacity() < 4096) return;
    std::lock_guard lock(bin_mutex_);
    if (bin_bytes_ + tensor.capacity() > kMaxCachedBytes) return;
    bin_bytes_ += tensor.capacity();
    bin_.push_back(std::move(tensor));
}

std::optional<Tensor> ThreadPool::reuse(DType dtype, const Shape& shape) {
    const auto count = element_count(shape);
    // Dividing first keeps the multiplication below from overflowing.
    if (!count || *count > SIZE_MAX / dtype_size(dtype)) return std::nullopt;
    const std::size_t bytes = *count * dtype_size(dtype);
    if (bytes < 4096) return std::nullopt;
    std::vector<Tensor> drop;  // freed after the lock is released
    std::lock_guard lock(bin_mutex_);
    std::size_t best = bin_.size();
    for (std::size_t i = bin_.size(); i-- > 0;) {
        // A small tensor would keep a large block from a later large one; a large tensor in a
        // larger kept block costs no more resident memory than it had.
        const std::size_t cap = bin_[i].capacity();
        // For 8000 bytes, under kHugeBlockBytes, a block of 16000 passes (8000 > 8000 is false)
        // and one of 16002 does not.
        if (cap < bytes || (cap / 2 > bytes && bytes < kHugeBlockBytes)) continue;
        if (best == bin_.size() || cap < bin_[best].capacity()) best = i;
        if (cap == bytes) break;
    }
    if (best == bin_.size()) {
        // Only blocks on huge pages: freeing one gives its memory back, and the fresh block
        // costs a fault per 2 MiB. Smaller ones would come back 4 KiB at a time, a fault each.
        // The largest of the smaller blocks first: they are the likeliest to be replaced.
        std::stable_sort(bin_.begin(), bin_.end(), [](const Tensor& a, const Tensor& b) {
            return a.capacity() < b.capacity();
        });
        auto end =
            std::lower_bound(bin_.begin(), bin_.end(), bytes,
                             [](const Tensor& t, std::size_t want) { return t.capacity() < want; });
        std::size_t freed = 0;
        // Needing 10 MiB with blocks of 4, 6 and 8 MiB, all at least kHugeBlockBytes, frees 8 and
        // then 6, and keeps the 4.
        while (freed < bytes && end != bin_.begin()) {
            --end;
            if (end->capacity() < kHugeBlockBytes) break;
            freed += end->capacity();
            drop.push_back(std::move(*end));
            end = bin_.erase(end);
        }
        bin_bytes_ -= freed;
        return std::nullopt;
    }
    Tensor out = std::move(bin_[best]);
    bin_.erase(bin_.begin() + static_cast<std::ptrdiff_t>(best));
    bin_bytes_ -= out.capacity();
    out.recast(dtype, shape);
    return out;
}

void ThreadPool::trim_to(std::size_t keep_bytes) {
    std::vector<Tensor> drop;
    {
        std::lock_guard lock(bin_mutex_);
        if (bin_bytes_ <= keep_bytes) return;
        std::stable_sort(bin_.begin(), bin_.end(), [](const Tensor& a, const Tensor& b) {
            return a.capacity() < b.capacity();
        });
        // As bin_bytes_ is the exact sum, it reaches 0 when the last block goes, so back() is not
        // called on an empty vector.
        while (bin_bytes_ > keep_bytes) {
            bin_bytes_ -= bin_.back().capacity();
            drop.push_back(std::move(bin_.back()));
            bin_.pop_back();
        }
    }  // freed outside the lock
}

std::size_t ThreadPool::cached_bytes() {
    std::lock_guard lock(bin_mutex_);
    return bin_bytes_;
}

void ThreadPool::parallel_ranges(std::size_t n, std::size_t grain,
                                 const std::function<void(std::size_t, std::size_t)>& fn) {
    if (n == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    std::size_t chunks = std::min((n + grain - 1) / grain, size() * 4);
    if (chunks <= 1) {
        fn(0, n);
        return;
    }
    // The first extra chunks take one item more: 10 items in 4 chunks give [0,3), [3,6), [6,8) and
    // [8,10).
    const std::size_t base = n / chunks, extra = n % chunks;
    parallel_for(chunks, [&](std::size_t c) {
        const std::size_t begin = c * base + std::min(c, extra);
        fn(begin, begin + base + (c < extra ? 1 : 0));
    });
}

}  // namespace veilmark::rt
