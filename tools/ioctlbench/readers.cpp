#include "tools/ioctlbench/readers.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace ioctlbench {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::int32_t ReadInteger(const std::string& text) {
  const auto fail = [&]() -> std::int32_t {
    throw ConversionError("'" + text + "' is not a valid integer value");
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X' ||
                (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')))) {
    i += text[i] == '0' ? 2 : 1;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < n; ++i, ++digits) {
      const int d = HexDigit(text[i]);
      if (d < 0 || digits == 8) return fail();
      value = value << 4 | static_cast<std::uint32_t>(d);
    }
    if (digits == 0) return fail();
    return static_cast<std::int32_t>(value);  // above 7FFFFFFF: the negative range
  }
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; i < n; ++i, ++digits) {
    if (!IsDigit(text[i])) return fail();
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) return fail();
  }
  if (digits == 0) return fail();
  if (negative) value = -value;
  if (value > 2147483647LL) return fail();
  return static_cast<std::int32_t>(value);
}

std::uint32_t ReadNumber(const std::string& text, char decimalSeparator) {
  const auto fail = [&]() -> std::uint32_t {
    throw ConversionError("'" + text + "' is not a valid floating point value");
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  std::string canonical;  // the number in the C locale's form
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) canonical += text[i++];
  std::size_t digits = 0;
  bool separator = false;
  for (; i < n; ++i) {
    if (IsDigit(text[i])) {
      canonical += text[i];
      ++digits;
    } else if (text[i] == decimalSeparator && !separator) {
      canonical += '.';
      separator = true;
    } else {
      break;
    }
  }
  if (digits == 0) return fail();
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    canonical += 'e';
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) canonical += text[i++];
    std::size_t exponentDigits = 0;
    for (; i < n && IsDigit(text[i]); ++i, ++exponentDigits) canonical += text[i];
    if (exponentDigits == 0) return fail();
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return fail();
  std::istringstream in(canonical);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail()) {
    // Out of range for a double: too large is an error, too small is 0.
    if (std::fabs(value) >= 1.7976931348623157e308) return fail();
    value = 0;
  }
  const double truncated = std::trunc(value);
  // Outside the signed 64-bit range the value counts as 0.
  if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(truncated)));
}

}  // namespace ioctlbench
