#include "file_services/deletions_ahead_on_host.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "dos/dos_error.h"
#include "file_services/host_dos_files.h"
#include "host/descriptor_room.h"
#include "host/work_pool.h"

namespace cw {
namespace {

constexpr unsigned kMostThreads = 4;

class DeletionsAheadOnHost : public DeletionsAhead {
 public:
  DeletionsAheadOnHost(HostDosFiles& files, unsigned threads, std::function<bool()> stopping)
      : files_(files), stopping_(std::move(stopping)), pool_(threads) {}
  ~DeletionsAheadOnHost() override { stop(); }

  bool begin(std::uint64_t line, std::string_view name) override {
    if (stopped_ || jobs_.size() >= kMostLinesAhead) return false;
    std::optional<PreparedDeletion> prepared = files_.prepare_deletion(name);
    // Two lines that name one entry: the second waits for its step, as it would have.
    if (!prepared || names_.count(prepared->host_name)) return false;
    // Shared with its task, which may still wait in the queue when its step has carried
    // the line out and let it go.
    auto job = std::make_shared<Job>();
    job->prepared = std::move(*prepared);
    const bool submitted = pool_.submit([this, running = job] {
      // Nothing more is taken up once the run is to stop; its step, should it come, carries
      // the line out itself.
      if (stopping_ && stopping_()) return;
      if (running->claimed.exchange(true)) return;  // its step came first and carried it out
      DeletionResult result = files_.carry_out(running->prepared);
      const std::lock_guard<std::mutex> lock(mutex_);
      running->result = std::move(result);
      running->done = true;
      if (waiting_) done_.notify_all();
    });
    if (!submitted) return false;
    names_.insert(job->prepared.host_name);
    jobs_.emplace(line, std::move(job));
    return true;
  }

  void finish(std::uint64_t line) override {
    const auto found = jobs_.find(line);
    if (found == jobs_.end()) return;
    const std::shared_ptr<Job> job = std::move(found->second);
    jobs_.erase(found);
    wait_for(*job);
    names_.erase(job->prepared.host_name);
    files_.finish(job->prepared, job->result);
  }

  void quiet() override { pool_.wait(); }

  void stop() override {
    stopped_ = true;
    // A line that no thread has taken yet is never carried out; those under way finish.
    for (auto& [line, job] : jobs_) job->skipped = !job->claimed.exchange(true);
    pool_.wait();
    for (auto& [line, job] : jobs_) {
      if (job->skipped) continue;
      try {
        files_.finish(job->prepared, job->result);
      } catch (const DosError&) {
        // Kept, and told so; no step is there to raise it at.
      }
    }
    jobs_.clear();
    names_.clear();
  }

 private:
  struct Job {
    PreparedDeletion prepared;
    DeletionResult result;
    std::atomic<bool> claimed{false};  // a thread, or the step itself, carries it out
    bool done = false;                 // carried out by a thread of the pool
    bool skipped = false;              // stopped before any thread took it
  };

  // A line that no thread has taken yet is carried out here and now, rather than waited
  // for behind the others.
  void wait_for(Job& job) {
    if (!job.claimed.exchange(true)) {
      job.result = files_.carry_out(job.prepared);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    done_.wait(lock, [&job] { return job.done; });
    waiting_ = false;
  }

  HostDosFiles& files_;
  const std::function<bool()> stopping_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::uint64_t, std::shared_ptr<Job>> jobs_;  // by line, begun and not finished
  std::set<std::string> names_;                         // the host names they name
  bool waiting_ = false;                                // the calling thread waits for a line
  bool stopped_ = false;
  WorkPool pool_;  // last: its threads end before what they use goes
};

}  // namespace

std::unique_ptr<DeletionsAhead> start_deletions_ahead(HostDosFiles& files, unsigned threads,
                                                      std::function<bool()> stopping) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  if (threads == 0) threads = std::min(processors, kMostThreads);
  if (threads < 2 || free_descriptors() < kFewestDescriptorsAhead) return nullptr;
  return std::make_unique<DeletionsAheadOnHost>(files, threads, std::move(stopping));
}

}  // namespace cw
