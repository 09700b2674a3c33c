// A byte stream for whole lines: standard output when it is not the console.
#pragma once

#include <string_view>

namespace cw {

class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void write(std::string_view bytes) = 0;
  // Hands what is buffered to the host.
  virtual void flush() = 0;
};

}  // namespace cw
