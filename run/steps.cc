#include "run/steps.h"

#include <new>
#include <stdexcept>

#include "platform/dos_error.h"
#include "run/error_policy.h"

namespace cw {

Phase& Phase::step(std::string label, Body body, std::string resume_label) {
  steps_.push_back({std::move(label), std::move(body), std::move(resume_label)});
  return *this;
}

std::size_t Phase::index_of(std::string_view label, std::size_t after) const {
  if (label == kNext) return after + 1;
  if (label == kEnd) return steps_.size();
  for (std::size_t i = 0; i < steps_.size(); ++i)
    if (steps_[i].label == label) return i;
  throw std::logic_error("phase " + name_ + " has no step " + std::string(label));
}

void Phase::run(ErrorPolicy& policy) const {
  std::size_t i = 0;
  while (i < steps_.size()) {
    const Step& current = steps_[i];
    std::string_view next;
    try {
      next = current.body();
    } catch (const DosError& failure) {
      // Returns only when the failure is tolerated; otherwise the run ends inside it.
      policy.handle_failure(failure.number(), {name_, current.label});
      next = current.resume;
    } catch (const std::bad_alloc&) {
      // No memory left to form or read a text.
      policy.handle_failure(err::kOutOfStringSpace, {name_, current.label});
      next = current.resume;
    }
    i = index_of(next, i);
  }
}

}  // namespace cw
