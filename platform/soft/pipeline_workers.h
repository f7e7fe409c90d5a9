// A small pool of worker threads that fills large primitives in parallel:
// the caller hands over a job of N independent parts (bands of rows) and
// takes part itself; Run returns when every part is done and no worker is
// still inside the job, so draws keep their order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::soft::detail {

class WorkerPool {
public:
    using PartFn = void (*)(void* context, int part);

    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Workers() const { return static_cast<int>(threads_.size()); }
    // Runs fn(context, part) for every part in [0, parts).
    void Run(int parts, PartFn fn, void* context);

private:
    void Work();
    void Drain();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stop_ = false;
    uint64_t generation_ = 0;
    int busy_ = 0;  // workers inside the current job
    PartFn fn_ = nullptr;
    void* context_ = nullptr;
    int parts_ = 0;
    std::atomic<int> next_{0};
    std::atomic<int> remaining_{0};
};

}  // namespace platform::soft::detail
