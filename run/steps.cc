/*
 * Turns a list of labelled steps into a Phase and walks it. The builder methods give each step a
 * body that returns whether to jump; build() then replaces target labels by indexes, so run()
 * searches for no label. In run() the body's result picks the successor, and after a tolerated
 * failure the step's resume flag does.
 */
#include "run/steps.h"

#include <new>
#include <stdexcept>

#include "dos/dos_error.h"
#include "run/error_policy.h"

namespace cw {

PhaseBuilder& PhaseBuilder::act(std::string label, std::function<void()> action) {
  steps_.push_back({std::move(label),
                    [action = std::move(action)] {
                      action();
                      return false;
                    },
                    "", false});
  return *this;
}

PhaseBuilder& PhaseBuilder::act_then_go_to(std::string label, std::string target,
                                           std::function<void()> action) {
  // The body's true and the resume flag both lead to the target, whether the action finishes or
  // fails tolerably.
  steps_.push_back({std::move(label),
                    [action = std::move(action)] {
                      action();
                      return true;
                    },
                    std::move(target), true});
  return *this;
}

PhaseBuilder& PhaseBuilder::go_to_if(std::string label, std::string target,
                                     std::function<bool()> test) {
  steps_.push_back({std::move(label), std::move(test), std::move(target), false});
  return *this;
}

Phase PhaseBuilder::build() {
  // Taking the steps out first leaves the builder empty even when a refusal below throws.
  std::vector<Pending> pending = std::move(steps_);
  steps_.clear();
  auto refuse = [this](const std::string& what) {
    throw std::logic_error("phase " + name_ + ": " + what);
  };
  // Returns pending.size() when no step has the label, the same number that stands for the end of
  // the phase.
  auto index_of = [&pending](std::string_view label) {
    std::size_t i = 0;
    while (i < pending.size() && pending[i].label != label) ++i;
    return i;
  };
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const std::string& label = pending[i].label;
    if (label.empty() || label == Phase::kEnd)
      refuse("a step may not be labelled \"" + label + "\"");
    // The search finds the first holder of a label, so a repeat at index 2 of one at index 0
    // yields 0 and is refused.
    if (index_of(label) != i) refuse("two steps are labelled " + label);
  }
  std::vector<std::size_t> targets(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& step = pending[i];
    targets[i] = i + 1;
    if (step.target.empty()) continue;
    targets[i] = step.target == Phase::kEnd ? pending.size() : index_of(step.target);
    // In a phase of three steps both "end" and an unknown label give 3; the second comparison
    // tells them apart.
    if (targets[i] == pending.size() && step.target != Phase::kEnd)
      refuse("step " + step.label + " goes to step " + step.target + ", which it does not have");
  }
  std::vector<Phase::Step> steps;
  steps.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i)
    steps.push_back({std::move(pending[i].label), std::move(pending[i].body), targets[i],
                     pending[i].resume_at_target});
  return Phase(name_, std::move(steps));
}

void Phase::run(ErrorPolicy& policy) const {
  std::size_t i = 0;
  while (i < steps_.size()) {
    const Step& current = steps_[i];
    // What a tolerated failure leaves; a body that returns says where it goes itself.
    bool to_target = current.resume_at_target;
    try {
      to_target = current.body();
    } catch (const DosError& failure) {
      // Returns only when the failure is tolerated; otherwise the run ends inside it.
      policy.handle_failure(failure.number(), {name_, current.label});
    } catch (const std::bad_alloc&) {
      // No memory left to form or read a text.
      policy.handle_failure(err::kOutOfStringSpace, {name_, current.label});
    }
    // A target may lie before i, so a phase can loop.
    i = to_target ? current.target : i + 1;
  }
}

}  // namespace cw
