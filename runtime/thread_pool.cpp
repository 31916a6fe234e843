#include "runtime/thread_pool.h"

#include <algorithm>
#include <atomic>

namespace veilmark::rt {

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
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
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
        const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.n) return;
        bool failed;
        {
            std::lock_guard lock(job.error_mutex);
            failed = job.error != nullptr;
        }
        if (!failed) {
            try {
                (*job.fn)(i);
            } catch (...) {
                std::lock_guard lock(job.error_mutex);
                if (!job.error) job.error = std::current_exception();
            }
        }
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
        auto it = std::find(queue_.begin(), queue_.end(), job);
        if (it != queue_.end()) queue_.erase(it);
    }
    if (job->error) std::rethrow_exception(job->error);
}

void ThreadPool::recycle(Tensor&& tensor) {
    if (!tensor.is_owned() || tensor.byte_size() < 4096) return;
    std::lock_guard lock(bin_mutex_);
    if (bin_bytes_ + tensor.byte_size() > kMaxCachedBytes) return;
    bin_bytes_ += tensor.byte_size();
    bin_.push_back(std::move(tensor));
}

std::optional<Tensor> ThreadPool::reuse(DType dtype, const Shape& shape) {
    const auto count = element_count(shape);
    if (!count || *count * dtype_size(dtype) < 4096) return std::nullopt;
    std::lock_guard lock(bin_mutex_);
    for (std::size_t i = bin_.size(); i-- > 0;) {
        Tensor& t = bin_[i];
        if (t.dtype() != dtype || t.size() != *count) continue;
        Tensor out = std::move(t);
        bin_.erase(bin_.begin() + static_cast<std::ptrdiff_t>(i));
        bin_bytes_ -= out.byte_size();
        out.reshape(shape);
        return out;
    }
    return std::nullopt;
}

void ThreadPool::trim() {
    std::vector<Tensor> drop;
    {
        std::lock_guard lock(bin_mutex_);
        drop.swap(bin_);
        bin_bytes_ = 0;
    }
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
    const std::size_t base = n / chunks, extra = n % chunks;
    parallel_for(chunks, [&](std::size_t c) {
        const std::size_t begin = c * base + std::min(c, extra);
        fn(begin, begin + base + (c < extra ? 1 : 0));
    });
}

}  // namespace veilmark::rt
