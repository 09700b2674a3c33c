// A phase written as its numbered steps, and the walk that runs them.
//
// Each step is one unit for the resume-next rule: when a step raises a failure that the
// error policy tolerates, the rest of the step is skipped and the run goes on with the
// step's successor. A step's body returns the label of the step that follows it on
// success, or the empty label for the next step of the list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

class ErrorPolicy;

class Phase {
 public:
  using Body = std::function<std::string_view()>;
  static constexpr std::string_view kNext = "";
  static constexpr std::string_view kEnd = "end";

  explicit Phase(std::string name) : name_(std::move(name)) {}

  // A step whose successor after a tolerated failure is the next step of the list. This is
  // also the rule for a step that tests a condition: the step written right after it.
  Phase& step(std::string label, Body body) { return step(std::move(label), std::move(body), ""); }
  // A step whose last words send the run elsewhere ("Go to step 6"): after a tolerated
  // failure the run goes there too.
  Phase& step(std::string label, Body body, std::string resume_label);

  // A step that does its work and goes on with the next step of the list.
  Phase& act(std::string label, std::function<void()> action) {
    return step(std::move(label), [action = std::move(action)] {
      action();
      return kNext;
    });
  }

  // Runs the steps from the first until one sends the run past the last (or to kEnd).
  void run(ErrorPolicy& policy) const;

  const std::string& name() const { return name_; }

 private:
  struct Step {
    std::string label;
    Body body;
    std::string resume;  // empty: the next step of the list
  };
  std::size_t index_of(std::string_view label, std::size_t after) const;

  std::string name_;
  std::vector<Step> steps_;
};

}  // namespace cw
