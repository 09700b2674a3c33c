// A file replaced whole: a reader of its name finds the old bytes or the new ones, never a
// file cut short by a full disk or an interrupted write, and never anything written through
// a link.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace cw {

// The step of a replacement that the host refused.
enum class ReplacementStep { kCreate, kWrite, kSync, kRename };

struct ReplacementFailure {
  ReplacementStep step;
  int host_errno;
};

// "cannot be created", "cannot be written", ...: the step in the log's words.
std::string_view replacement_step_words(ReplacementStep step);

// The name of the new file while it is written: hidden, unique to this process (two
// writers of one name never write into each other's new file), and never ending as `name`
// does (a reader that takes every "*.prom" file never sees it half done).
std::string replacement_temporary_name(std::string_view name);

// Whether the process's umask takes bits off the mode of the new file.
enum class Umask { kApplies, kIgnored };

// Replaces the entry `name` of the folder open at `dir_fd` with a regular file of mode
// `mode` (less the umask's bits, unless `umask` is kIgnored) holding exactly `bytes`. The new file
// is made under replacement_temporary_name() with O_EXCL and O_NOFOLLOW, so that nothing that
// stands under that name (a link another user left) is opened or written; it is written, synced and
// then renamed over `name`, which replaces whatever entry `name` is (a link included: the link
// goes, its target is never touched) and fails for a folder. On any failure the new file is removed
// and `name` stays as it was. nullopt when `name` holds `bytes` now.
std::optional<ReplacementFailure> replace_file(int dir_fd, const std::string& name,
                                               std::string_view bytes, mode_t mode,
                                               Umask umask = Umask::kApplies);

}  // namespace cw
