// Making arbitrary DOS names absolute in both forms: either one of the error numbers that
// the form documents, or a path with no "." or ".." left, no empty component, and in the
// shaped form components of at most 13 characters (8, an inserted ".", and 4).
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "fuzz_check.h"

namespace {

void check_components(const cw::DosPath& path, bool shaped) {
  FUZZ_CHECK(path.drive >= 'A' && path.drive <= 'Z');
  for (const std::string& component : path.directories) {
    FUZZ_CHECK(!component.empty() && component != "." && component != "..");
    FUZZ_CHECK(component.find('\\') == std::string::npos);
    if (shaped) FUZZ_CHECK(component.size() <= 13);
  }
  FUZZ_CHECK(path.name != "." && path.name != "..");
  FUZZ_CHECK(path.name.find('\\') == std::string::npos);
  if (shaped) FUZZ_CHECK(path.name.size() <= 13);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto drives = [mode](char letter) { return (mode >> 2) % 2 == 0 || letter == 'C'; };
  const cw::PathForm form = mode % 2 ? cw::PathForm::kShaped : cw::PathForm::kUnchanged;
  const cw::Wildcards wildcards =
      (mode >> 1) % 2 ? cw::Wildcards::kAllowed : cw::Wildcards::kRefused;
  try {
    const cw::DosPath path = cw::make_absolute(name, form, wildcards, drives);
    check_components(path, form == cw::PathForm::kShaped);
  } catch (const cw::DosError& error) {
    // The shaped form raises 64 or 68; the unchanged form 68, or 76 for a path that cannot
    // name a directory.
    if (form == cw::PathForm::kShaped)
      FUZZ_CHECK(error.number() == cw::err::kBadFileName ||
                 error.number() == cw::err::kDeviceUnavailable);
    else
      FUZZ_CHECK(error.number() == cw::err::kDeviceUnavailable ||
                 error.number() == cw::err::kPathNotFound);
  }
  return 0;
}
