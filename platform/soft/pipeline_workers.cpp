// Worker pool of the pipeline (see pipeline_workers.h).
#include "platform/soft/pipeline_workers.h"

namespace platform::soft::detail {

WorkerPool::WorkerPool(int workers) {
    try {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer threads than asked (or none): the caller does the rest.
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// Takes parts of the current job until none is left.
void WorkerPool::Drain() {
    for (;;) {
        const int part = next_.fetch_add(1, std::memory_order_relaxed);
        if (part >= parts_) return;
        fn_(context_, part);
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}

void WorkerPool::Work() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            ++busy_;
        }
        Drain();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
}

void WorkerPool::Run(int parts, PartFn fn, void* context) {
    if (parts <= 0) return;
    if (threads_.empty() || parts == 1) {
        for (int i = 0; i < parts; ++i) fn(context, i);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A worker that woke late for the previous job may still be leaving it.
        done_.wait(lock, [&] { return busy_ == 0; });
        fn_ = fn;
        context_ = context;
        parts_ = parts;
        next_.store(0, std::memory_order_relaxed);
        remaining_.store(parts, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    Drain();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return remaining_.load(std::memory_order_acquire) == 0 && busy_ == 0; });
}

}  // namespace platform::soft::detail
