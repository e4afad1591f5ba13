// The command threads: a lane at its bound holds back only itself; the pool's bound holds back
// everything but lets each job run as soon as any thread is free; unused threads end.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime.hpp"

using namespace ostrel::shell;

namespace {

// Only guards against a hung test; every wait ends as soon as its state is reached.
constexpr auto kLimit = std::chrono::seconds(30);

// Jobs that report when they start and end, and wait until their gate opens.
class Jobs {
 public:
  std::function<void()> job(const std::string& name, const std::string& gate) {
    return [this, name, gate] {
      std::unique_lock lock(mutex_);
      ++started_[name];
      order_.push_back(name);
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_[gate]; });
      ++ended_[name];
      changed_.notify_all();
    };
  }
  void open(const std::string& gate) {
    std::lock_guard lock(mutex_);
    open_[gate] = true;
    changed_.notify_all();
  }
  // Waits until `count` jobs named `name` have started (or, with `ended`, ended).
  bool wait(const std::string& name, int count, bool ended = false) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return (ended ? ended_ : started_)[name] >= count; });
  }
  int started(const std::string& name) {
    std::lock_guard lock(mutex_);
    return started_[name];
  }
  // The names of the first `count` jobs started, in the order they started; fewer if fewer came.
  std::vector<std::string> first_started(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kLimit, [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> started_, ended_;
  std::map<std::string, bool> open_;
  std::vector<std::string> order_;
};

bool wait_for_threads(const detail::WorkerPool& pool, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (pool.threads() != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(WorkerPool, ALaneAtItsBoundHoldsBackOnlyItselfAndThePoolsBoundEveryone) {
  detail::WorkerPool pool(detail::PoolLimits{2, 3, std::chrono::hours(1)});
  Jobs jobs;
  ASSERT_TRUE(pool.submit("reports", jobs.job("report", "server")));
  ASSERT_TRUE(pool.submit("reports", jobs.job("report", "server")));
  ASSERT_TRUE(jobs.wait("report", 2)) << "two blocked reports running";
  // Its lane is full: the third waits without a thread of its own.
  ASSERT_TRUE(pool.submit("reports", jobs.job("report", "server")));
  EXPECT_EQ(pool.threads(), 2u);

  // Another lane runs at once.
  ASSERT_TRUE(pool.submit("other", jobs.job("other", "other")));
  ASSERT_TRUE(jobs.wait("other", 1)) << "a job of another lane running beside the full one";
  EXPECT_EQ(pool.threads(), 3u);

  // The pool is full: a job of a third lane waits for whichever thread is free first.
  ASSERT_TRUE(pool.submit("version", jobs.job("version", "none-needed")));
  jobs.open("none-needed");
  EXPECT_EQ(pool.threads(), 3u);
  jobs.open("other");
  ASSERT_TRUE(jobs.wait("version", 1, true)) << "the waiting job, run by the thread the other lane freed";
  EXPECT_EQ(jobs.started("report"), 2) << "the report lane is still at its bound";

  jobs.open("server");
  ASSERT_TRUE(jobs.wait("report", 3, true)) << "the queued report, run once its lane had room";
  EXPECT_EQ(pool.threads(), 3u) << "idle threads are kept for a while";
  pool.stop(kLimit);
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(WorkerPool, AtThePoolsBoundJobsStartInOrderOfArrivalWhateverTheirLane) {
  detail::WorkerPool pool(detail::PoolLimits{4, 3, std::chrono::hours(1)});
  Jobs jobs;
  for (const char* gate : {"fill-1", "fill-2", "fill-3"}) ASSERT_TRUE(pool.submit("fill", jobs.job("fill", gate)));
  ASSERT_TRUE(jobs.wait("fill", 3)) << "the pool full";
  // Lanes interleaved, so that neither the lane's name nor its first job decides.
  const std::vector<std::pair<std::string, std::string>> queued = {
      {"b", "b1"}, {"a", "a1"}, {"c", "c1"}, {"a", "a2"}, {"b", "b2"}, {"c", "c2"}};
  for (const auto& [lane, name] : queued) ASSERT_TRUE(pool.submit(lane, jobs.job(name, name)));
  EXPECT_EQ(pool.threads(), 3u);

  // One thread freed at a time takes the job that came first; each job holds its thread in turn.
  std::vector<std::string> expected = {"fill", "fill", "fill"};
  std::string freeing = "fill-1";
  for (const auto& [lane, name] : queued) {
    jobs.open(freeing);
    expected.push_back(name);
    ASSERT_EQ(jobs.first_started(expected.size()), expected);
    freeing = name;
  }
  for (const char* gate : {"fill-2", "fill-3"}) jobs.open(gate);
  jobs.open(freeing);
  pool.stop(kLimit);
}

TEST(WorkerPool, ALaneMayAskForALowerBound) {
  detail::WorkerPool pool(detail::PoolLimits{8, 16, std::chrono::hours(1)});
  Jobs jobs;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit("local", jobs.job("local", "engine"), 2));
  ASSERT_TRUE(jobs.wait("local", 2)) << "two local reports running";
  ASSERT_TRUE(pool.submit("remote", jobs.job("remote", "engine")));
  ASSERT_TRUE(jobs.wait("remote", 1)) << "another lane beside the lowered one";
  EXPECT_EQ(jobs.started("local"), 2) << "the third local report waits for one of the two";
  jobs.open("engine");
  ASSERT_TRUE(jobs.wait("local", 3, true)) << "the queued local report, run once its lane had room";
  pool.stop(kLimit);
}

TEST(WorkerPool, IdleThreadsEndAndQueuedJobsAreDroppedAtStop) {
  detail::WorkerPool pool(detail::PoolLimits{1, 4, std::chrono::milliseconds(1)});
  Jobs jobs;
  ASSERT_TRUE(pool.submit("a", jobs.job("a", "open")));
  ASSERT_TRUE(pool.submit("b", jobs.job("b", "open")));
  jobs.open("open");
  ASSERT_TRUE(jobs.wait("a", 1, true) && jobs.wait("b", 1, true));
  ASSERT_TRUE(wait_for_threads(pool, 0)) << "unused threads end";
  // And new ones start when needed.
  ASSERT_TRUE(pool.submit("a", jobs.job("a", "open")));
  ASSERT_TRUE(jobs.wait("a", 2, true));

  // A job still queued at the stop is dropped unrun; the running one ends on its own.
  ASSERT_TRUE(pool.submit("c", jobs.job("c", "late")));
  ASSERT_TRUE(jobs.wait("c", 1));
  auto dropped = std::make_shared<int>(0);
  ASSERT_TRUE(pool.submit("c", [&jobs, guard = dropped] { jobs.job("queued", "open")(); }));
  pool.stop(std::chrono::milliseconds(0));
  EXPECT_EQ(dropped.use_count(), 1) << "the queued job was dropped";
  EXPECT_FALSE(pool.submit("d", jobs.job("d", "open"))) << "a stopped pool takes nothing";
  jobs.open("late");
  ASSERT_TRUE(jobs.wait("c", 1, true));
  ASSERT_TRUE(wait_for_threads(pool, 0));
  EXPECT_EQ(jobs.started("queued"), 0);
}
