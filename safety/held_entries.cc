/*
 * Keeps a set of file system entries that processes hold, each keyed by device and inode and
 * mapped to the index of a holder, whose reason text is built once. The set is filled either by a
 * process scan through add(), or by parse() from what text() wrote for a child command. A lookup
 * goes from key to index to reason. Holders are only appended, since the stored indexes and the
 * text format both rest on their order.
 */
#include "safety/held_entries.h"

#include <unistd.h>

#include <charconv>

#include "host/sealed_text.h"

namespace cw {
namespace {

// The most that a handed set can take: every entry and holder line at its longest.
constexpr std::size_t kMostTextBytes = 16 * 1024 * 1024;

std::string hold_words(HoldKind kind) {
  switch (kind) {
    case HoldKind::kOpen:
      return "open in process ";
    case HoldKind::kMapped:
      return "mapped by process ";
    case HoldKind::kWorkingDirectory:
      return "the working directory of process ";
    case HoldKind::kRootDirectory:
      return "the root directory of process ";
  }
  return "held by process ";
}

// Guards the cast in parse(): only letters that text() writes for the four kinds may become a
// HoldKind.
bool is_hold_kind(char letter) {
  return letter == 'o' || letter == 'm' || letter == 'c' || letter == 'r';
}

// A process's name as the log may show it: printable ASCII, anything else as '?'.
std::string printable(std::string_view name) {
  std::string shown;
  for (const char c : name) shown += c >= 0x20 && c < 0x7f ? c : '?';
  return shown;
}

// Hex keeps a blank or newline in a name from splitting its line: "a b" becomes 612062. An empty
// name becomes "-", so the word is never missing.
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex.empty() ? "-" : hex;
}

std::optional<std::string> bytes_of(std::string_view hex) {
  if (hex == "-") return std::string();
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // The end check refuses a pair such as "4g", where from_chars succeeds after one digit.
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// The next blank-separated word of `line`, taken off it.
std::string_view word(std::string_view& line) {
  const std::size_t blank = line.find(' ');
  const std::string_view taken = line.substr(0, blank);
  line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  return taken;
}

// Succeeds only when the whole word is a number that fits the type: "12x", an empty word and an
// overflow all fail.
template <typename Number>
bool number(std::string_view& line, Number& value) {
  const std::string_view text = word(line);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

HeldEntries HeldEntries::gather(dev_t device, const char* proc_path) {
  HeldEntries held;
  held.scan_ = scan_process_holds(
      device, getpid(), [&held](const ProcessHold& hold) { return held.add(hold); }, proc_path);
  // A reading that stopped early (a bound reached) did not see all that is held.
  if (held.scan_.stopped) held.overflowed_ = true;
  return held;
}

// Searches backwards only through the last process's run of holders. A pid that turns up again
// after another one gets a second holder, which costs space but leaves the reasons right.
std::uint32_t HeldEntries::holder_of(pid_t pid, HoldKind kind, std::string_view name) {
  // Holds come process by process: the holder is most often the last one made.
  for (std::size_t i = holders_.size(); i-- > 0 && holders_[i].pid == pid;)
    if (holders_[i].kind == kind) return static_cast<std::uint32_t>(i);
  return new_holder(pid, kind, name);
}

// Used by parse() too, so a child gives the same reason as its parent, such as "in use: open in
// process 42 (bash)". The raw name is kept beside it for text().
std::uint32_t HeldEntries::new_holder(pid_t pid, HoldKind kind, std::string_view name) {
  holders_.push_back({pid, kind, std::string(name),
                      std::string(kInUseReasonStart) + " " + hold_words(kind) +
                          std::to_string(pid) + " (" + printable(name) + ")"});
  return static_cast<std::uint32_t>(holders_.size() - 1);
}

bool HeldEntries::add(const ProcessHold& hold) {
  const HeldEntryKey key{hold.device, hold.inode};
  // Tested before the bound, so a full set still accepts further holds on an entry it has. The
  // first holder's reason stays.
  if (entries_.count(key)) return true;
  if (entries_.size() >= kMost) {
    overflowed_ = true;
    return false;
  }
  entries_.emplace(key, holder_of(hold.pid, hold.kind, hold.name));
  return true;
}

// The view points into holders_, so it must not outlive the set or be kept while holders are
// added.
std::string_view HeldEntries::why_held(const EntryStatus& entry) const {
  const auto found = entries_.find(HeldEntryKey{entry.device, entry.inode});
  if (found == entries_.end()) return {};
  return holders_[found->second].why;
}

// Holders go first and in index order, because entry lines name them by position. Neither the scan
// result nor the overflow flag is written, so a parsed set reports no overflow.
std::string HeldEntries::text() const {
  std::string text = "held\n";
  for (const Holder& holder : holders_)
    text += "h " + std::to_string(holder.pid) + " " + static_cast<char>(holder.kind) + " " +
            hex_of(holder.name) + "\n";
  for (const auto& [key, holder] : entries_)
    text += "e " + std::to_string(key.device) + " " + std::to_string(key.inode) + " " +
            std::to_string(holder) + "\n";
  return text + "end\n";
}

std::optional<HeldEntries> HeldEntries::parse(std::string_view text) {
  if (!text.starts_with("held\n") || !text.ends_with("end\n")) return std::nullopt;
  text.remove_prefix(5);
  text.remove_suffix(4);
  HeldEntries held;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::string_view kind = word(line);
    // A holder line after the first entry line falls through to the refusal below.
    if (kind == "h" && held.entries_.empty()) {
      pid_t pid = 0;
      if (!number(line, pid) || pid <= 0) return std::nullopt;
      const std::string_view letter = word(line);
      const std::optional<std::string> name = bytes_of(word(line));
      if (letter.size() != 1 || !is_hold_kind(letter[0]) || !name || !line.empty())
        return std::nullopt;
      held.new_holder(pid, static_cast<HoldKind>(letter[0]), *name);
    } else if (kind == "e") {
      std::uint64_t device = 0, inode = 0;
      std::uint32_t holder = 0;
      // The holder number must name a holder already read, since why_held() indexes without a
      // check.
      if (!number(line, device) || !number(line, inode) || !number(line, holder) || !line.empty() ||
          holder >= held.holders_.size() || held.entries_.size() >= kMost)
        return std::nullopt;
      held.entries_.emplace(HeldEntryKey{static_cast<dev_t>(device), static_cast<ino_t>(inode)},
                            holder);
    } else {
      return std::nullopt;
    }
  }
  return held;
}

// Callers must test the optional before the pointer: a null pointer inside means no set was handed
// over, while nullopt means one was but could not be used.
std::optional<std::shared_ptr<const HeldEntries>> held_entries_from_environment() {
  const InheritedText inherited = inherited_text(kHeldFdVariable, kMostTextBytes);
  if (!inherited.named) return std::shared_ptr<const HeldEntries>();
  if (!inherited.text) return std::nullopt;
  std::optional<HeldEntries> held = HeldEntries::parse(*inherited.text);
  if (!held) return std::nullopt;
  return std::make_shared<const HeldEntries>(std::move(*held));
}

}  // namespace cw
