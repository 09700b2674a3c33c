// Termination requests (SIGINT, SIGTERM, SIGHUP, SIGQUIT): noted, never acted on in the
// middle of a step.
//
// The first request sets a flag that the work polls at safe points; a second one ends the
// process at once, after giving the terminal back as it was. What "giving back" takes is
// registered beforehand as plain bytes and terminal settings, since a signal handler may
// only make async-signal-safe calls.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string_view>

namespace cw {

// The signals that are termination requests: the ones the handlers are installed for.
inline constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handlers. Blocking calls are interrupted (no SA_RESTART), so that a wait for
// a key ends on a request; every read and write of the platform retries after EINTR.
void install_termination_handlers();

// Whether a termination request has arrived.
bool termination_requested();

// What a second request does before it ends the process with status 0: writes `bytes` to
// `fd` (at most 255 bytes kept), and puts `settings` back on `terminal_fd`. Pass an empty
// text or a negative descriptor to forget either.
void on_second_request_write(int fd, std::string_view bytes);
void on_second_request_restore(int terminal_fd, const termios& settings);
void forget_second_request_restore();

}  // namespace cw
