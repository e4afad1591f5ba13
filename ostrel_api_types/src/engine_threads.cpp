/*
 * Keeps one count per thread and one for the process, and moves the process count only when a
 * thread's own count leaves zero or returns to it. A share must therefore be taken and released on
 * the same thread.
 */
#include "engine_threads.hpp"

#include <atomic>
#include <utility>

namespace ostrel {

namespace {

std::atomic<unsigned> g_holders{0};  // threads of this process holding a connection
thread_local unsigned t_held = 0;    // connections the current thread holds

}  // namespace

ThreadShare ThreadShare::take(bool single) {
    ThreadShare share;
    share.held_ = true;
    const unsigned holders = t_held++ == 0 ? g_holders.fetch_add(1) + 1 : g_holders.load();
    // The count includes the caller, so 1 means that no other thread holds a connection.
    share.one_thread_ = single && holders > 1;
    return share;
}

void ThreadShare::release() {
    if (held_ && --t_held == 0) g_holders.fetch_sub(1);
    held_ = false;
}

ThreadShare::~ThreadShare() { release(); }

ThreadShare::ThreadShare(ThreadShare&& other) noexcept : held_(other.held_), one_thread_(other.one_thread_) {
    other.held_ = false;
}

ThreadShare& ThreadShare::operator=(ThreadShare&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::exchange(other.held_, false);
        one_thread_ = other.one_thread_;
    }
    return *this;
}

}  // namespace ostrel
