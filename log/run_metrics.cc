/*
 * Turns a run's tally into Prometheus text and recovers from the previous text the three values
 * that outlive a run. metrics_text first calls carried_metrics with the same instance, then adds
 * this run's figures to what came back and writes the whole file anew. Reading back works by exact
 * text comparison: label_set builds the labels both for writing and for searching, so a sample is
 * found again only while the instance stays the same. Nothing here opens a file or asks the clock;
 * the old text and the time come in as arguments.
 */
#include "log/run_metrics.h"

#include <array>
#include <charconv>
#include <limits>

namespace cw {
namespace {

// These three names serve both for writing a sample and for finding it in the old file. A changed
// name finds no old sample, and its value starts again from 0.
constexpr std::string_view kDeletedFilesTotal = "clearwarden_deleted_files_total";
constexpr std::string_view kFreedBytesTotal = "clearwarden_freed_bytes_total";
constexpr std::string_view kLastClean = "clearwarden_last_clean_timestamp_seconds";

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when there is none
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a code
// point past U+10FFFF).
std::size_t utf8_sequence_length(std::string_view bytes) {
  // Plain char may be signed, and then a byte such as C3h would compare as negative in the range
  // tests below.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t point = 0;
  if (lead < 0x80) return 1;
  // C0h and C1h could only begin overlong forms and 80h to BFh are continuation bytes, so they
  // fall through to the final 0. The mask keeps the payload bits of the lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  // Has to come before the loop, which reads up to `length` bytes without a further bounds check.
  if (bytes.size() < length) return 0;
  for (std::size_t at = 1; at < length; ++at) {
    if ((byte(at) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3h A9h starts with 3, and 3 << 6 | 29h gives E9h.
    point = (point << 6) | (byte(at) & 0x3F);
  }
  // Indexed by the sequence length: the smallest code point that needs that many bytes. E0h 80h
  // 80h decodes to 0, below 800h, and is refused as overlong.
  static constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return 0;
  return length;
}

// `{instance="..."}` with `extra` (`state="done"`) after it, or "" when there is neither.
std::string label_set(std::string_view instance, std::string_view extra = {}) {
  std::string labels;
  if (!instance.empty()) labels = "instance=\"" + escaped_label_value(instance) + "\"";
  // The comma appears only between two labels: instance a with state="done" gives
  // {instance="a",state="done"}.
  if (!extra.empty()) labels += (labels.empty() ? "" : ",") + std::string(extra);
  return labels.empty() ? labels : "{" + labels + "}";
}

// The label set at the start of `rest` (from "{" to its "}", quoted values skipped whole),
// or "" when `rest` starts with none; nullopt when it is not closed.
std::optional<std::string_view> leading_label_set(std::string_view rest) {
  if (rest.empty() || rest.front() != '{') return std::string_view{};
  bool quoted = false;
  for (std::size_t at = 1; at < rest.size(); ++at) {
    // Steps over the escaped character, so that an escaped quote does not end the value and a "}"
    // inside it does not end the set.
    if (quoted && rest[at] == '\\') {
      ++at;
    } else if (rest[at] == '"') {
      quoted = !quoted;
    } else if (!quoted && rest[at] == '}') {
      return rest.substr(0, at + 1);
    }
  }
  return std::nullopt;
}

// The sample of `name` with exactly `labels` in the line, as a plain unsigned number.
std::optional<std::uint64_t> sample_value(std::string_view line, std::string_view name,
                                          std::string_view labels) {
  // This is only a prefix test. A longer metric name leaves its remaining letters in front, and
  // either the label comparison or the test for a blank then refuses the line.
  if (!line.starts_with(name)) return std::nullopt;
  line.remove_prefix(name.size());
  const std::optional<std::string_view> found = leading_label_set(line);
  // Compared as text, so the order and the escaping of the labels must be those that label_set
  // writes.
  if (!found || *found != labels) return std::nullopt;
  line.remove_prefix(found->size());
  if (line.empty() || line.front() != ' ') return std::nullopt;
  line.remove_prefix(1);
  // A timestamp may follow the value.
  const std::string_view value = line.substr(0, line.find(' '));
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // "12.5" would otherwise pass as 12. A number too large for 64 bits is reported through `error`.
  if (value.empty() || error != std::errc() || end != value.data() + value.size())
    return std::nullopt;
  return number;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  // Compares without adding, because a + b could wrap round and make a counter fall; the sum stays
  // at the maximum instead.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::string family(std::string_view name, std::string_view type, std::string_view help) {
  return "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " + std::string(name) +
         " " + std::string(type) + "\n";
}

// The value is written in plain decimal digits after one blank, which is the form sample_value
// accepts on the next run.
std::string sample(std::string_view name, const std::string& labels, std::uint64_t value) {
  return std::string(name) + labels + " " + std::to_string(value) + "\n";
}

}  // namespace

std::string escaped_label_value(std::string_view value) {
  std::string escaped;
  while (!value.empty()) {
    const char c = value.front();
    const std::size_t length = utf8_sequence_length(value);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (length == 0 || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      escaped += '?';
    } else {
      escaped.append(value.substr(0, length));
      value.remove_prefix(length);
      continue;
    }
    value.remove_prefix(1);
  }
  return escaped;
}

CarriedMetrics carried_metrics(std::string_view text, std::string_view instance) {
  const std::string labels = label_set(instance);
  std::optional<std::uint64_t> files, bytes, last_clean;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    // Only whole lines: the last one of a prefix may be cut short.
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The first readable sample wins and later duplicates are ignored. A line that cannot be read
    // leaves the value unset, so a later one may still supply it.
    if (!files) files = sample_value(line, kDeletedFilesTotal, labels);
    if (!bytes) bytes = sample_value(line, kFreedBytesTotal, labels);
    if (!last_clean) last_clean = sample_value(line, kLastClean, labels);
  }
  CarriedMetrics carried;
  carried.deleted_files_total = files.value_or(0);
  carried.freed_bytes_total = bytes.value_or(0);
  const std::uint64_t seconds = last_clean.value_or(0);
  // A value above the signed maximum would turn negative in the cast, so it counts as never.
  carried.last_clean_seconds =
      seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? 0
          : static_cast<std::int64_t>(seconds);
  return carried;
}

std::string metrics_text(const RunTally& tally, std::string_view previous, std::int64_t now_seconds,
                         std::string_view instance) {
  const CarriedMetrics carried = carried_metrics(previous, instance);
  const bool done = tally.state == CleaningState::kDone;
  // A clock before 1970 gives 0; cast directly, a negative time would become a huge unsigned
  // number.
  const std::uint64_t now = now_seconds < 0 ? 0 : static_cast<std::uint64_t>(now_seconds);
  // Only a run whose cleaning was done moves this time forward; any other run writes the carried
  // one again.
  const std::uint64_t last_clean =
      done ? now : static_cast<std::uint64_t>(carried.last_clean_seconds);
  const std::string labels = label_set(instance);
  std::string text =
      family("clearwarden_run_timestamp_seconds", "gauge",
             "When the last run ended, in seconds since 1970.") +
      sample("clearwarden_run_timestamp_seconds", labels, now) +
      family("clearwarden_run_deleted_files", "gauge", "Files the last run deleted.") +
      sample("clearwarden_run_deleted_files", labels, tally.deleted_files) +
      family("clearwarden_run_deleted_trees", "gauge", "Folders the last run deleted whole.") +
      sample("clearwarden_run_deleted_trees", labels, tally.deleted_trees) +
      family("clearwarden_run_freed_bytes", "gauge",
             "Bytes the file system got back from the last run's deletions (allocated blocks).") +
      sample("clearwarden_run_freed_bytes", labels, tally.bytes_freed) +
      family("clearwarden_run_kept_entries", "gauge",
             "Entries the index named that the last run kept, for any reason.") +
      sample("clearwarden_run_kept_entries", labels, tally.kept_total());
  // A run that cannot read its index back does not know what it recorded: no sample.
  if (tally.recorded)
    text += family("clearwarden_run_recorded_entries", "gauge",
                   "Entries the last run recorded for the next run to delete.") +
            sample("clearwarden_run_recorded_entries", labels, *tally.recorded);
  text += family("clearwarden_run_cleaning", "gauge",
                 "How the last run ended: 1 for its state (done, held, interrupted, stopped), "
                 "0 for the others.");
  static constexpr std::array<std::pair<CleaningState, std::string_view>, 4> kStates{{
      {CleaningState::kDone, "done"},
      {CleaningState::kHeld, "held"},
      {CleaningState::kInterrupted, "interrupted"},
      {CleaningState::kStopped, "stopped"},
  }};
  // All four states are written every time, so a state that no longer holds drops to 0 instead of
  // vanishing. A held run writes 1 for held and 0 for the other three.
  for (const auto& [state, word] : kStates)
    text += sample("clearwarden_run_cleaning",
                   label_set(instance, "state=\"" + std::string(word) + "\""),
                   tally.state == state ? 1 : 0);
  // The totals are the old file's values plus this run's: 100 carried and 5 deleted are written as
  // 105, which the next run carries in turn.
  text += family(kLastClean, "gauge",
                 "When the last run whose cleaning was done ended, in seconds since 1970; 0 "
                 "for never.") +
          sample(kLastClean, labels, last_clean) +
          family(kDeletedFilesTotal, "counter", "Files deleted by every run so far.") +
          sample(kDeletedFilesTotal, labels,
                 saturating_sum(carried.deleted_files_total, tally.deleted_files)) +
          family(kFreedBytesTotal, "counter",
                 "Bytes the file system got back from every run's deletions so far.") +
          sample(kFreedBytesTotal, labels,
                 saturating_sum(carried.freed_bytes_total, tally.bytes_freed));
  return text;
}

}  // namespace cw
