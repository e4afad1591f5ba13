// How many worker threads an engine instance asks for.
//
// Every connection starts an engine of its own, and by default its pool has a thread per core.
// The window runs several requests at once: a page's report together with the option lists of
// its filter bar and, at start, the row counts. Those short scans with small answers, opened
// while other threads of this process hold a connection, take a single thread, so the report
// beside them keeps the cores. A report always keeps the default: requests reach the workers
// at the same moment, so any share decided at open would depend on which one opened first, and
// a report left with a small share keeps it after the others are done.
#pragma once

namespace ostrel {

// Held from before an open until the connection is closed, on the thread that opened it
// (connections never change threads). A thread that opens a second connection while it holds
// one is counted once: the first waits while the second works.
class ThreadShare {
public:
    ThreadShare() = default;  // holds nothing
    // Counts the calling thread among those holding a connection; a `single` open takes one
    // thread when other threads hold connections.
    static ThreadShare take(bool single);
    ~ThreadShare();
    ThreadShare(ThreadShare&& other) noexcept;
    ThreadShare& operator=(ThreadShare&& other) noexcept;
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

    // Whether the engine is to run on one thread; otherwise it keeps its default.
    bool one_thread() const { return one_thread_; }

private:
    void release();

    bool held_ = false;
    bool one_thread_ = false;
};

}  // namespace ostrel
