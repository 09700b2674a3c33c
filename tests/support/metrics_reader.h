// A metrics file read back as a scraper reads it: the families with their HELP and TYPE,
// and each sample's value by its name and labels, for the tests of the run's metrics.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace cw::test {

struct ReadMetrics {
  std::map<std::string, std::string> types;  // family name -> "gauge", "counter"
  std::set<std::string> helped;              // families with a HELP line
  // "name{labels}" (exactly as written) -> value
  std::map<std::string, std::string> samples;
  // What breaks the format: a sample before its family's TYPE, a line of no known form, a
  // file that does not end in LF.
  std::string fault;
};

inline ReadMetrics read_metrics(const std::string& text) {
  ReadMetrics read;
  if (!text.empty() && text.back() != '\n') read.fault = "the last line has no LF";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, name, rest;
    words >> first;
    if (first == "#") {
      std::string kind;
      words >> kind >> name;
      std::getline(words, rest);
      if (kind == "HELP" && !rest.empty())
        read.helped.insert(name);
      else if (kind == "TYPE")
        read.types[name] = rest.substr(rest.find_first_not_of(' '));
      else if (read.fault.empty())
        read.fault = "comment of no known form: " + line;
      continue;
    }
    const std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos) {
      if (read.fault.empty()) read.fault = "line of no known form: " + line;
      continue;
    }
    const std::string series = line.substr(0, blank);
    const std::string family = series.substr(0, series.find('{'));
    if (!read.types.count(family) && read.fault.empty())
      read.fault = "a sample before its TYPE: " + line;
    read.samples[series] = line.substr(blank + 1);
  }
  return read;
}

}  // namespace cw::test
