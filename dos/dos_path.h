// DOS path names made absolute: the name handling that the opens, delete-files and
// remove-directory do before they look at a drive.
//
// Pure functions: nothing here touches the host. The drive map is asked only through the
// `drive_available` callback, and only for a relative name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

// An absolute DOS path, split into its components.
struct DosPath {
  char drive = 'C';                      // 'A'..'Z'
  std::vector<std::string> directories;  // from the root down to the parent of `name`;
                                         // no "." or ".." left
  std::string name;  // the last component; empty when the path ends in "\" (or is a root)
  // "C:\WINDOWS\TEMP\X.TXT"; "C:\" for the root; "C:\WINDOWS\" when `name` is empty.
  std::string text() const;
  // `directories` and then `name` when there is one: every component from the root down.
  std::vector<std::string> components() const;

  friend bool operator==(const DosPath&, const DosPath&) = default;
};

enum class PathForm {
  // Opens and delete-files: a..z turned into capitals, forbidden characters and the length
  // checked (64), each component shaped to 8.3.
  kShaped,
  // Remove-directory: the path is passed unchanged: only split, made absolute, "." and ".."
  // resolved. No capitals (except the drive letter), no shaping, no character or length
  // checks, so this form never raises 64 (see make_absolute).
  kUnchanged,
};

// Opens refuse "*" and "?" (64); delete-files allows them. Only looked at in kShaped form.
enum class Wildcards { kRefused, kAllowed };

// The longest name, as given, that kShaped accepts.
inline constexpr std::size_t kMaxDosNameLength = 129;

// Makes `name` absolute. The current drive is C: and the current directory of every drive
// is its root. Only "\" separates components; "/" is an ordinary character.
//
// kShaped, checked in this order:
//  1. 64 (err::kBadFileName) for more than 129 characters, a control character (below 20h),
//     a double quote, "/", a colon other than a letter + ":" at the very start, one of
//     + , ; < = > [ ] |, and with Wildcards::kRefused "*" or "?". These checks cover the
//     whole name as given, characters that the shaping drops included. Blanks, "~" and
//     bytes above 127 are accepted; a component with a blank or such a byte then simply
//     finds nothing, as no DOS name holds one.
//  2. 68 (err::kDeviceUnavailable) for a relative name (no "\" after the optional "X:") on
//     a drive for which `drive_available` returns false. An absolute name never asks: the
//     drive map raises its own errors when the path is resolved.
//  3. Components: a..z become capitals, "." and ".." are resolved (".." above the root
//     raises 64), every other component is shaped to 8.3 (see shape_component). An empty
//     component ("C:\A\\B", "\\X", "C:\A\\") raises 64, as in DOS. A single "\" at the end
//     is no component: it leaves `name` empty.
//
// kUnchanged: the drive letter is upper-cased and the 68 rule holds as above; components
// are kept byte for byte. Since remove-directory fails only with 75 or 76, a path that
// cannot name a directory raises 76 (err::kPathNotFound) in this form: ".." above the root
// and an empty component.
//
// When the last component is "." or "..", the resolved path's last directory becomes
// `name` ("C:\A\B\.." is {C, [], "A"}); when it resolves to the root, `name` is empty.
DosPath make_absolute(std::string_view name, PathForm form, Wildcards wildcards,
                      const std::function<bool(char)>& drive_available);

// Shapes one component (not "." or "..") to 8.3, a..z turned into capitals:
// when the scan reaches a ninth character without having seen a ".", a "." is inserted
// before that character and no more than four characters follow it; after a "." of the
// component's own no more than three characters follow; the rest are dropped. A second
// "." (a "." of the component's own after any earlier ".", inserted or own, dropped part
// included) raises 64. A "." left at the very end is removed, as DOS does ("A." is "A").
// An empty component raises 64.
std::string shape_component(std::string_view component);

// Whether a component holds "*" or "?".
bool has_wildcards(std::string_view component);

}  // namespace cw
