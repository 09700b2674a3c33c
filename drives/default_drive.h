// The default drive C: its folder below the user's data folder, and the COMMAND.COM link at
// its root that leads to the interpreter, which every use of the default drive puts right.
#pragma once

#include <optional>
#include <string>

namespace cw {

// The folder of the default drive C for these values of XDG_DATA_HOME and HOME (null when
// unset). An empty value counts as unset, and so does a relative XDG_DATA_HOME, as the
// XDG base directory rules say. Nothing when neither names a folder.
std::optional<std::string> default_drive_c_directory(const char* xdg_data_home, const char* home);

// What put_interpreter_link_right(drive_root, interpreter) would do, without doing it.
struct InterpreterLinkState {
  enum class Need {
    kInOrder,   // the link leads to the interpreter
    kLeftAsIs,  // wrong, but it would be left as it is (`why` says why)
    kPutRight,  // missing, dangling or leading elsewhere: it would be made anew
  };
  Need need = Need::kInOrder;
  std::string why;
};
InterpreterLinkState examine_interpreter_link(const std::string& drive_root,
                                              const std::string& interpreter);

// Makes `drive_root`/COMMAND.COM a symbolic link to `interpreter` when it is missing,
// dangling or leads to another file; a link that leads to the interpreter by another path
// is kept. The new link is made under a hidden temporary name and renamed over the old
// one, so that COMMAND.COM is at every moment either the old link or the new one. An
// entry that is not a symbolic link is never replaced, and neither is anything when the
// interpreter itself is missing. Returns what it did or why it could not, empty when the
// link was in order.
std::string put_interpreter_link_right(const std::string& drive_root,
                                       const std::string& interpreter);

// The host path of the interpreter executable: this program itself when it is the
// interpreter, otherwise the `command` beside it (build tree) or in
// ../libexec/clearwarden (installed).
std::string interpreter_executable();

}  // namespace cw
