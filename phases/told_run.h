// One run of the program, whatever ends it, told in its log and result.
#pragma once

namespace cw {

class Console;
class ErrorPolicy;
class HostRunGuards;
class RunPhases;

// Runs the run sequence. The fatal screen has been said by the error policy; any other
// exception (a program error, a host failure that is no DOS error) gives the display back
// and is said as what stopped the run, so that the summary never says that it cleaned.
// Nothing is passed on: the process must end with status 0.
void run_and_tell(Console& console, ErrorPolicy& policy, RunPhases& phases, HostRunGuards& guards);

}  // namespace cw
