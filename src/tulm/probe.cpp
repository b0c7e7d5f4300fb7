// tulm/probe.cpp -- jobs run with a time limit on a thread of their own (see probe.h).
#include "tulm/probe.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

// What the caller and the job's thread share; the last of the two to let go frees it.
struct Shared {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;                    // the job returned
    std::function<void()> job;
};

void* run_job(void* arg) {
    std::unique_ptr<std::shared_ptr<Shared>> hold(static_cast<std::shared_ptr<Shared>*>(arg));
    Shared& s = **hold;
    s.job();
    std::lock_guard<std::mutex> g(s.lock);
    s.done = true;
    s.finished.notify_all();
    return nullptr;
}

}  // namespace

bool io_run_limited(std::function<void()> job, int limit_ms) {
    auto shared = std::make_shared<Shared>();
    shared->job = std::move(job);
    auto* arg = new (std::nothrow) std::shared_ptr<Shared>(shared);
    pthread_attr_t attr;
    bool started = false;
    if (arg && pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, &old);   // the new thread inherits the mask
        pthread_t t;
        started = pthread_create(&t, &attr, run_job, arg) == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        delete arg;
        shared->job();
        return true;
    }
    std::unique_lock<std::mutex> g(shared->lock);
    return shared->finished.wait_for(g, std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms),
                                     [&] { return shared->done; });
}
