// The console's two readers of typed numbers, strict as its design wants them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ioctlbench {

// A text the readers can't take; what() is the message the error report shows.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The integer reader of the input byte fields: leading blanks, then either an
// optional sign and decimal digits that fit a signed 32-bit integer, or a
// marker ("$", "x", "X", "0x", "0X") and 1 to 8 hexadecimal digits (8 digits
// above 7FFFFFFF wrap: FFFFFFFF is -1); nothing after the digits. Raises
// "'<text>' is not a valid integer value".
std::int32_t ReadInteger(const std::string& text);

// The number reader of the control code and the input length: optional
// blanks, an optional sign, decimal digits with at most one `decimalSeparator`
// among them (at least one digit), an optional exponent (E or e, an optional
// sign, digits), optional blanks. The value is truncated toward zero to a
// signed 64-bit integer (0 outside its range) and its low 32 bits are used.
// Raises "'<text>' is not a valid floating point value".
std::uint32_t ReadNumber(const std::string& text, char decimalSeparator);

// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigit(char c);

}  // namespace ioctlbench
