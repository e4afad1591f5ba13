// The threads that run the page's commands, in lanes.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime.hpp"

namespace ostrel::shell::detail {

struct WorkerPool::Shared {
  explicit Shared(PoolLimits l) : limits(l) {}

  struct Job {
    std::uint64_t order;
    std::function<void()> run;
  };
  struct Lane {
    std::deque<Job> jobs;
    std::size_t running = 0;
    std::size_t bound = 0;
  };
  using Lanes = std::map<std::string, Lane, std::less<>>;

  const PoolLimits limits;
  std::mutex mutex;
  std::condition_variable wake;   // idle threads wait here
  std::condition_variable ended;  // a thread ended
  Lanes lanes;
  std::uint64_t next_order = 0;
  std::size_t threads = 0;  // started and not yet ended
  std::size_t idle = 0;     // waiting for a call
  std::size_t calls = 0;    // jobs announced to idle threads and not yet taken up
  bool stopping = false;

  // The lane whose first job came first among those whose lane has room; lanes.end() if none.
  Lanes::iterator next_job() {
    auto best = lanes.end();
    for (auto it = lanes.begin(); it != lanes.end(); ++it) {
      const Lane& lane = it->second;
      if (lane.jobs.empty() || lane.running >= lane.bound) continue;
      if (best == lanes.end() || lane.jobs.front().order < best->second.jobs.front().order) best = it;
    }
    return best;
  }

  static void work(const std::shared_ptr<Shared>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
      if (auto lane = s->next_job(); !s->stopping && lane != s->lanes.end()) {
        std::function<void()> job = std::move(lane->second.jobs.front().run);
        lane->second.jobs.pop_front();
        ++lane->second.running;
        lock.unlock();
        job();
        job = nullptr;  // the request goes before its lane counts as free
        lock.lock();
        if (--lane->second.running == 0 && lane->second.jobs.empty()) s->lanes.erase(lane);
        continue;
      }
      if (s->stopping) break;
      ++s->idle;
      const bool called = s->wake.wait_for(lock, s->limits.idle, [&] { return s->calls > 0 || s->stopping; });
      --s->idle;
      if (s->calls > 0) {
        --s->calls;
        continue;
      }
      if (!called) break;  // idle too long
    }
    --s->threads;
    s->ended.notify_all();
  }
};

WorkerPool::WorkerPool(PoolLimits limits) : shared_(std::make_shared<Shared>(limits)) {}

WorkerPool::WorkerPool() : WorkerPool(PoolLimits{}) {}

WorkerPool::~WorkerPool() { stop(std::chrono::milliseconds(0)); }

bool WorkerPool::submit(std::string_view lane_name, std::function<void()> job, std::size_t max_running) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (s.stopping) return false;
  auto lane = s.lanes.find(lane_name);
  if (lane == s.lanes.end()) lane = s.lanes.emplace(std::string(lane_name), Shared::Lane{}).first;
  lane->second.bound = max_running == 0 ? s.limits.per_lane : std::min(max_running, s.limits.per_lane);
  lane->second.jobs.push_back({s.next_order++, std::move(job)});
  // At its lane's bound the job waits for one of the lane's threads, which takes it when free.
  if (lane->second.running + lane->second.jobs.size() > lane->second.bound) return true;
  if (s.idle > s.calls) {
    ++s.calls;
    s.wake.notify_one();
    return true;
  }
  // At the pool's bound it waits for any thread to finish its job.
  if (s.threads >= s.limits.total) return true;
  try {
    std::thread([shared = shared_] { Shared::work(shared); }).detach();
    ++s.threads;
    return true;
  } catch (const std::system_error&) {
    // The threads there are take it when free; without any, nothing ever would.
    if (s.threads > 0) return true;
  }
  std::function<void()> dropped = std::move(lane->second.jobs.back().run);
  lane->second.jobs.pop_back();
  if (lane->second.jobs.empty() && lane->second.running == 0) s.lanes.erase(lane);
  lock.unlock();
  return false;  // the job, and with it its request, goes here, outside the lock
}

void WorkerPool::stop(std::chrono::milliseconds grace) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  // Queued jobs that never started are dropped; their replies answer on destruction.
  std::vector<std::function<void()>> dropped;
  for (auto& [name, lane] : s.lanes) {
    for (auto& job : lane.jobs) dropped.push_back(std::move(job.run));
    lane.jobs.clear();
  }
  s.wake.notify_all();
  lock.unlock();
  dropped.clear();
  lock.lock();
  // Threads still running a command after the grace end on their own.
  s.ended.wait_for(lock, grace, [&] { return s.threads == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

}  // namespace ostrel::shell::detail
