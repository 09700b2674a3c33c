// The program's own files in drive C:'s root: the settings file that names the temp folder,
// the index that the purge reads, and the listing that the rebuild cuts the index from.
#pragma once

#include <string_view>

namespace cw {

// The fixed paths of the program's own files.
inline constexpr const char* kIndexFilePath = "C:\\CLWARDEN.IDX";
inline constexpr const char* kSettingsFilePath = "C:\\CLWARDEN.DIR";
inline constexpr const char* kListingFilePath = "C:\\CLWARDEN.$$$";
// The index file's name in drive C:'s root, as the host is asked for it.
inline constexpr std::string_view kIndexFileName = std::string_view(kIndexFilePath).substr(3);
inline constexpr std::string_view kListingFileName = std::string_view(kListingFilePath).substr(3);

}  // namespace cw
