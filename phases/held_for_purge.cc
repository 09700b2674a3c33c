#include "phases/held_for_purge.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/sealed_text.h"

namespace cw {

HeldForPurge gather_held_for_purge(dev_t device, RunLog& log) {
  HeldForPurge gathered;
  auto held = std::make_shared<HeldEntries>(HeldEntries::gather(device));
  const ProcessScan& scan = held->scan();
  if (!scan.unknown_why.empty())
    log.line("what running processes hold cannot be read (" + scan.unknown_why +
                 "): entries in use are not told apart this run; the entries that arrived "
                 "since the previous listing still stay",
             LogPriority::kWarning);
  if (scan.processes_skipped > 0)
    log.line(std::to_string(scan.processes_skipped) +
                 " processes could not be read (another user's, or ended meanwhile): what "
                 "they hold is not known",
             LogPriority::kInfo);
  if (!scan.failed_why.empty()) {
    gathered.refusal = "what running processes hold cannot be found out (" + scan.failed_why +
                       "): which of the entries the index names are in use cannot be told";
    return gathered;
  }
  if (held->overflowed()) {
    gathered.refusal = "running processes hold more than " + std::to_string(HeldEntries::kMost) +
                       " entries on the temp folder's file system: which of the entries the "
                       "index names are in use cannot be told";
    return gathered;
  }
  // Nothing held needs no file: a tree command told of none keeps nothing for being in use,
  // and the run keeps the descriptor for its own steps (a tight LimitNOFILE=).
  if (held->size() == 0) {
    gathered.held = std::move(held);
    return gathered;
  }
  gathered.handed = sealed_text_file("clearwarden-held", held->text());
  if (!gathered.handed.valid()) {
    gathered.refusal = std::string("the entries in use cannot be handed to the tree command (") +
                       std::strerror(errno) + ")";
    return gathered;
  }
  gathered.held = std::move(held);
  return gathered;
}

}  // namespace cw
