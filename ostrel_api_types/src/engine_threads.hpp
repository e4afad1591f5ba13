// How many worker threads an engine instance asks for.
//
// Every connection starts an engine of its own, and by default its pool has a thread per core.
// The window runs several reports at once, so pools that large crowd each other off the cores,
// and every extra pool thread costs CPU when the engine starts and stops. An instance opened
// while other threads of this process hold one therefore takes an even share of the cores, or a
// single thread for a short scan.
#pragma once

namespace ostrel {

// Held from before an open until the connection is closed, on the thread that opened it
// (connections never change threads). A thread that opens a second connection while it holds
// one is counted once: the first waits while the second works.
class ThreadShare {
public:
    ThreadShare() = default;  // holds nothing
    // Counts the calling thread among those holding a connection. A `single` open takes one
    // thread when others hold connections.
    static ThreadShare take(bool single = false);
    ~ThreadShare();
    ThreadShare(ThreadShare&& other) noexcept;
    ThreadShare& operator=(ThreadShare&& other) noexcept;
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

    // Worker threads to ask for; 0 when no other thread holds a connection, so the engine
    // keeps its own default.
    unsigned threads() const { return threads_; }

private:
    void release();

    bool held_ = false;
    unsigned threads_ = 0;
};

}  // namespace ostrel
