// DELTREE /Y path: the tree command of the purge pass.
#pragma once

#include <functional>
#include <string_view>

namespace cw {

// For tests: called with a subdirectory's host name each time DELTREE is about to open
// it, so that a test can swap the directory for a link at that moment. Pass an empty
// function to remove the hook; without one DELTREE calls nothing.
void set_deltree_hook_for_tests(std::function<void(std::string_view host_name)> hook);

}  // namespace cw
