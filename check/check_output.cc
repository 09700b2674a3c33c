/*
 * Turns a finished check report into text for a terminal or journal, into bare problem lines or
 * into one JSON object, and reads the command line that chooses among them. parse_command_line
 * yields either a form or a ready answer with its exit status; format_report picks the renderer by
 * form, and exit_status_of judges the same report. Both text renderers collect their pieces in
 * Lines, which adds journal priorities, and pass names and details through printable_name, while
 * JSON strings go through json_string. Nothing is printed here: the results are returned as
 * strings.
 */
#include "check/check_output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dos/dos_name.h"

#ifndef CLEARWARDEN_VERSION
#error "CLEARWARDEN_VERSION (the project's version) must be defined by the build"
#endif

namespace cw::check {
namespace {

constexpr std::string_view kUsage =
    "Usage: clearwarden-check [--quiet | --json] [--before-run]\n"
    "       clearwarden-check --help | -h\n"
    "       clearwarden-check --version\n"
    "\n"
    "Shows the configuration as the next run of clearwarden will see it (drives,\n"
    "settings line, temp folder, interpreter), with a verdict for each, and what\n"
    "that run will delete and keep, and why. It changes nothing.\n"
    "\n"
    "  --quiet   only the problems, one line each\n"
    "  --json    the report as one JSON object\n"
    "  --before-run\n"
    "            fail only for what keeps every run from cleaning (a unit's\n"
    "            ExecStartPre=): a full drive C: is said, and the run goes on\n"
    "\n"
    "Exit status: 0 when the configuration works, 1 when it does not, 2 for a\n"
    "usage error. See clearwarden-check(1).\n";

constexpr std::string_view kTryHelp =
    "Usage: clearwarden-check [--quiet | --json] [--before-run] | --help\n";

// `text` as lines of at most 79 columns, each after `indent`, broken at blanks (a word
// longer than a line stays whole).
std::string wrapped(std::string_view text, std::string_view indent) {
  constexpr std::size_t kWidth = 79;
  // An indent of 11 leaves 79 - 11 = 68 columns for words. The test adds 20 to the indent instead
  // of subtracting first, so an indent wider than 79 cannot wrap the unsigned difference; the room
  // then stays at 20.
  const std::size_t room = kWidth > indent.size() + 20 ? kWidth - indent.size() : 20;
  std::string out;
  std::string line;
  std::size_t start = 0;
  // The last word sets start to size + 1, which ends the loop. Empty text makes one pass with an
  // empty word and returns an empty string, so an item without a detail adds no line to the
  // report.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    // The 1 is the blank that would join the word to the line. Without the test for an empty line,
    // an overlong word would put a line of bare indent before itself.
    if (!line.empty() && line.size() + 1 + word.size() > room) {
      out += std::string(indent) + line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    start = end + 1;
  }
  if (!line.empty()) out += std::string(indent) + line + "\n";
  return out;
}

const char* verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kNote:
      return "note";
    case Verdict::kProblem:
      return "problem";
  }
  // Reached only by a value outside the enumerators, which is then shown as the gravest verdict.
  return "problem";
}

// The length of the UTF-8 sequence that begins `text` at `i`, or 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  // The caller must pass an `i` inside the text. Bytes 0x80 to 0xC1 and above 0xF4 are refused as
  // leads: they are continuation bytes, could begin only overlong forms, or lie beyond Unicode.
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its bytes are read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // The lead and continuation tests still let some bad sequences through. E0 80 80 decodes to 0,
  // below the minimum 0x800 for three bytes; ED A0 80 gives the surrogate 0xD800; F4 90 80 80
  // gives 0x110000, past the last code point.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Returns the text with its quotes. Valid UTF-8 is copied as it stands, so the result is valid
// JSON for any bytes, host names in other encodings included.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(text, i);
      if (length == 0) {
        // Only one byte is skipped, so a good character right after a bad byte survives: C3
        // followed by "A" becomes the replacement escape and then "A". A broken sequence may
        // therefore give several replacements.
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // JSON allows 0x7f unescaped; it is escaped here with the other control bytes so that it
        // does not reach a terminal raw. The escape is six characters, which fit the buffer of 8
        // with the final null.
        if (byte < 0x20 || byte == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", byte);
          out += hex;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out + "\"";
}

std::string field(std::string_view name, std::string_view value) {
  return json_string(name) + ":" + json_string(value);
}

// Takes no Reading: --before-run changes the exit status but not this object, where "works" is
// false for a problem of either kind. Empty strings are written and not left out, so a consumer
// finds the same keys in each report.
std::string json_report(const Report& report) {
  std::string out = "{\"works\":" + std::string(report.works() ? "true" : "false");
  out += ",\"configuration\":[";
  for (std::size_t i = 0; i < report.configuration.size(); ++i) {
    const ConfigItem& item = report.configuration[i];
    // The comma goes before each object but the first, so an empty list gives "[]" and no comma
    // trails.
    out += (i ? ",{" : "{") + field("part", item.part) + "," +
           field("verdict", verdict_word(item.verdict)) + "," + field("value", item.value) + "," +
           field("detail", item.detail) + "}";
  }
  out += "]," + field("settings_bytes", report.settings_bytes) + "," +
         field("temp_directory", report.temp_directory) + "," +
         field("temp_host_path", report.temp_host_path) + "," +
         field("nothing_deleted_because", report.nothing_deleted_because) + ",\"deletes\":[";
  for (std::size_t i = 0; i < report.deletions.size(); ++i) {
    const Deletion& d = report.deletions[i];
    // size and entries are written as bare numbers, unlike the values that field() quotes.
    out += (i ? ",{" : "{") + field("index_line", d.index_line) + "," +
           field("dos_name", d.dos_name) + "," + field("host_path", d.host_path) + "," +
           field("kind", d.kind) + ",\"size\":" + std::to_string(d.size) +
           ",\"entries\":" + std::to_string(d.entries) + "}";
  }
  out += "],\"keeps\":[";
  for (std::size_t i = 0; i < report.keepings.size(); ++i) {
    const Keeping& k = report.keepings[i];
    out += (i ? ",{" : "{") + field("what", k.what) + "," + field("host_path", k.host_path) + "," +
           field("why", k.why) + "}";
  }
  return out + "]}\n";
}

// The syslog priority of an item's lines: a problem that fails the check 3, one that does
// not 4, a note 5, the rest 6.
int priority_of(const ConfigItem& item, const Reading& reading) {
  // The condition groups as (not before_run, or stops_every_run) ? 3 : 4. A full drive C: has
  // stops_every_run false, so it gets 3 in a plain check and 4 before a run.
  if (item.verdict == Verdict::kProblem) return !reading.before_run || item.stops_every_run ? 3 : 4;
  return item.verdict == Verdict::kNote ? 5 : 6;
}

// Text for the report's reader: for the journal, every line of it after its priority.
class Lines {
 public:
  explicit Lines(const Reading& reading) : journal_(reading.journal) {}
  // Each call must begin at the start of a line, since the priority is put before its first byte:
  // a line split over two calls would get a second priority in its middle. For the journal, put(4,
  // "a\nb\n") appends "<4>a\n<4>b\n"; empty text appends nothing.
  void put(int priority, std::string_view text) {
    if (!journal_) {
      out_ += text;
      return;
    }
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // The line keeps its newline, and the next one starts right after it; a last line without a
      // newline is taken to the end of the text.
      end = end == std::string_view::npos ? text.size() : end + 1;
      out_ += '<' + std::to_string(priority) + '>';
      out_ += text.substr(start, end - start);
      start = end;
    }
  }
  // Moves the text out, so it is called once, as the last use of the object.
  std::string take() { return std::move(out_); }

 private:
  bool journal_;
  std::string out_;
};

std::string text_report(const Report& report, const Reading& reading) {
  Lines out(reading);
  out.put(6, "Configuration, as the next run will see it:\n");
  // Points into report.configuration, which stays unchanged while the text is built.
  std::vector<const ConfigItem*> problems;
  for (const ConfigItem& item : report.configuration) {
    char head[32];
    // Two blanks, the word padded to eight and one more blank make 11 columns, the same as the
    // indent of the wrapped detail below, so part names and details line up.
    std::snprintf(head, sizeof head, "  %-8s ", verdict_word(item.verdict));
    const int priority = priority_of(item, reading);
    out.put(priority, head + printable_name(item.part) +
                          (item.value.empty() ? "" : " " + printable_name(item.value)) + "\n");
    out.put(priority, wrapped(printable_name(item.detail), "           "));
    if (item.verdict == Verdict::kProblem) problems.push_back(&item);
  }
  out.put(6, "\n");
  // A reason for deleting nothing goes before the count, and the two plain sentences are used only
  // when there is none.
  if (!report.nothing_deleted_because.empty())
    out.put(6, wrapped("The next run deletes nothing: " +
                           printable_name(report.nothing_deleted_because) + ".",
                       ""));
  else if (report.deletions.empty())
    out.put(6, "The next run deletes nothing.\n");
  else
    out.put(6, "The next run deletes " + std::to_string(report.deletions.size()) +
                   (report.deletions.size() == 1 ? " entry:\n" : " entries:\n"));
  for (const Deletion& d : report.deletions) {
    std::string line = "  " + printable_name(d.dos_name) + "  " + d.kind + ", " +
                       std::to_string(d.size) + " bytes";
    // A count of 1 is the named entry alone and is not worth saying; a tree shows its count.
    if (d.entries > 1) line += ", " + std::to_string(d.entries) + " entries";
    out.put(6, line + "\n           " + printable_name(d.host_path) + "\n");
  }
  if (!report.keepings.empty()) {
    out.put(6, "\nIt keeps:\n");
    for (const Keeping& k : report.keepings) {
      out.put(6, "  " + printable_name(k.what) +
                     (k.host_path.empty() ? "" : "  " + printable_name(k.host_path)) + "\n");
      out.put(6, wrapped(printable_name(k.why), "           "));
    }
  }
  out.put(6, "\n");
  if (problems.empty()) {
    out.put(6, "The configuration works.\n");
    return out.take();
  }
  // The verdict, then the reasons once more: on a terminal they are the last lines shown.
  const std::size_t count = problems.size();
  // Starts at 4, the mildest priority a problem can have, and a smaller number is graver: problems
  // with 4 and 3 put the verdict line at 3, while problems that are all 4 leave it at 4.
  int gravest = 4;
  for (const ConfigItem* item : problems) gravest = std::min(gravest, priority_of(*item, reading));
  out.put(gravest, "The configuration does not work: " + std::to_string(count) +
                       (count == 1 ? " problem:\n" : " problems:\n"));
  for (const ConfigItem* item : problems)
    out.put(priority_of(*item, reading),
            wrapped(printable_name(item->part) + ": " + printable_name(item->detail), "  "));
  return out.take();
}

// The details are not wrapped, so that each problem stays one line. Without problems the result is
// empty; notes are not mentioned.
std::string quiet_report(const Report& report, const Reading& reading) {
  Lines out(reading);
  for (const ConfigItem& item : report.configuration)
    if (item.verdict == Verdict::kProblem)
      out.put(priority_of(item, reading),
              "clearwarden-check: " + printable_name(item.part) +
                  (item.value.empty() ? "" : " " + printable_name(item.value)) + ": " +
                  printable_name(item.detail) + "\n");
  return out.take();
}

}  // namespace

std::string format_report(const Report& report, const Reading& reading) {
  switch (reading.form) {
    case Form::kJson:
      return json_report(report);
    case Form::kQuiet:
      return quiet_report(report, reading);
    case Form::kText:
      break;
  }
  return text_report(report, reading);
}

// Expects the arguments without the program's name, which would be refused as unknown. They are
// taken in order and the first one that settles the answer wins: "--help --bogus" shows the help,
// "--bogus --help" is a usage error. When exit_status stays unset, the caller has a report to
// make.
CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  bool quiet = false;
  bool json = false;
  for (const std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      line.exit_status = 0;
      line.standard_output = kUsage;
      return line;
    }
    if (argument == "--version") {
      line.exit_status = 0;
      line.standard_output = std::string("clearwarden-check ") + CLEARWARDEN_VERSION + "\n";
      return line;
    }
    if (argument == "--quiet" || argument == "-q") {
      quiet = true;
    } else if (argument == "--json") {
      json = true;
    } else if (argument == "--before-run") {
      line.before_run = true;
    } else {
      line.exit_status = 2;
      line.standard_error = "clearwarden-check: unknown argument '" + printable_name(argument) +
                            "'\n" + std::string(kTryHelp);
      return line;
    }
  }
  // Asked after the loop, so the order of the two does not matter and a --help or --version after
  // them is still answered.
  if (quiet && json) {
    line.exit_status = 2;
    line.standard_error =
        "clearwarden-check: --quiet and --json exclude each other\n" + std::string(kTryHelp);
    return line;
  }
  line.form = json ? Form::kJson : quiet ? Form::kQuiet : Form::kText;
  return line;
}

int exit_status_of(const Report& report, bool before_run) {
  return (before_run ? report.run_may_start() : report.works()) ? 0 : 1;
}

}  // namespace cw::check
