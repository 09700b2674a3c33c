// A phase written as its numbered steps, and the walk that runs them.
//
// Each step is one unit for the resume-next rule: when a step raises a failure that the
// error policy tolerates, the rest of the step is skipped and the run goes on with the
// step's successor. There are three kinds of step, and each kind fixes its successor:
//
// - act: does its work; the run goes on with the next step of the list, also after a
//   tolerated failure.
// - act_then_go_to: does its work and sends the run to a named step ("Go to step 6"); after
//   a tolerated failure the run goes there too, as the step's last words would have sent it.
// - go_to_if: tests a condition and sends the run to a named step when it holds, otherwise
//   on to the next step of the list. After a tolerated failure of the test the run goes on
//   with the step written right after it, as if the test had not sent it elsewhere.
//
// A phase is put together with a PhaseBuilder, whose build() checks every label once: a
// step that sends the run to a label that no step of the phase has is refused there, before
// any step runs, and never only when that branch is taken.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

class ErrorPolicy;

class Phase {
 public:
  // The label that sends the run past the last step of the phase.
  static constexpr std::string_view kEnd = "end";

  // Runs the steps from the first until one sends the run past the last (or to kEnd).
  void run(ErrorPolicy& policy) const;

  const std::string& name() const { return name_; }
  std::size_t size() const { return steps_.size(); }

 private:
  friend class PhaseBuilder;
  struct Step {
    std::string label;
    // Returns true when the run is to go to `target`, false for the next step of the list.
    std::function<bool()> body;
    std::size_t target = 0;         // index of the step to go to; size() for the end
    bool resume_at_target = false;  // after a tolerated failure: `target`, else the next step
  };
  Phase(std::string name, std::vector<Step> steps)
      : name_(std::move(name)), steps_(std::move(steps)) {}

  std::string name_;
  std::vector<Step> steps_;
};

class PhaseBuilder {
 public:
  explicit PhaseBuilder(std::string name) : name_(std::move(name)) {}

  PhaseBuilder& act(std::string label, std::function<void()> action);
  PhaseBuilder& act_then_go_to(std::string label, std::string target, std::function<void()> action);
  PhaseBuilder& go_to_if(std::string label, std::string target, std::function<bool()> test);

  // The finished phase. Throws std::logic_error when a label is empty, is kEnd, or is given
  // to two steps, or when a step sends the run to a label that no step has (kEnd aside).
  // The builder is left empty.
  Phase build();

 private:
  struct Pending {
    std::string label;
    std::function<bool()> body;
    std::string target;  // empty: the step never sends the run elsewhere
    bool resume_at_target = false;
  };

  std::string name_;
  std::vector<Pending> steps_;
};

}  // namespace cw
