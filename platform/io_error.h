// A read or write error on a file that was opened. Raised out of an event
// handler, it ends the handler and is shown in the general error report.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace usblab {

class IoError : public std::runtime_error {
 public:
  // `error` is an errno value; 0 stands for a file that ended early.
  IoError(int error, const std::string& file)
      : std::runtime_error("I/O error " + std::to_string(error) + ": " +
                           (error ? std::strerror(error) : "unexpected end of file") + " (" +
                           file + ")") {}
};

}  // namespace usblab
