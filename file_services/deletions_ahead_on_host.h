// Delete-files ahead of its steps on a small pool of threads, over HostDosFiles.
#pragma once

#include <functional>
#include <memory>

#include "dos/deletions_ahead.h"
#include "host/termination.h"

namespace cw {

class HostDosFiles;

// Lines begun and not finished: at most this many, which bounds the memory (a host name
// and a result each).
inline constexpr std::size_t kMostLinesAhead = 512;

// The deletions ahead for `files`, on `threads` threads (0: as many as there are
// processors, at most 4), or none (nullptr: every line is deleted at its step, on the
// calling thread) when fewer than two threads are to be had or fewer than
// kFewestDescriptorsAhead descriptors are free. The threads open no descriptor; they work
// beneath the folders `files` holds open. Once `stopping` says so (a termination request),
// a thread takes up no further line. `files` must outlive it, and nothing may change its
// newcomer rule or its watcher while it lives.
std::unique_ptr<DeletionsAhead> start_deletions_ahead(
    HostDosFiles& files, unsigned threads = 0,
    std::function<bool()> stopping = termination_requested);

inline constexpr std::size_t kFewestDescriptorsAhead = 16;

}  // namespace cw
