#include <gtest/gtest.h>

#include "tools/ioctlbench/readers.h"

using ioctlbench::ConversionError;
using ioctlbench::ReadInteger;
using ioctlbench::ReadNumber;

TEST(IntegerReader, TakesDecimalAndMarkedHexAndNothingElse) {
  const struct {
    const char* text;
    std::int32_t value;
  } good[] = {
      {"0", 0},           {"31", 31},         {"  300", 300},       {"+7", 7},
      {"-1", -1},         {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"$1F", 31},        {"x1f", 31},        {"X1F", 31},          {"0x1F", 31},
      {"0X1f", 31},       {"0x7FFFFFFF", INT32_MAX},  {"0xFFFFFFFF", -1},
      {"$80000000", INT32_MIN}, {"0x0000000A", 10}, {"  $ff", 255},
  };
  for (const auto& c : good) EXPECT_EQ(ReadInteger(c.text), c.value) << '"' << c.text << '"';
  const char* bad[] = {"",        " ",          "-",       "+",         "$",        "0x",
                       "x",       "12 ",        "1 2",     "2147483648", "-2147483649",
                       "0x100000000", "$000000001", "-0x10", "0x1G",     "1.5",      "1e3",
                       "0x0X1F",  "abc",        "\t1"};
  for (const char* text : bad) {
    try {
      ReadInteger(text);
      ADD_FAILURE() << '"' << text << "\" was taken";
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

TEST(NumberReader, DecimalWithTheLocalesSeparatorAndAnExponent) {
  const struct {
    const char* text;
    char separator;
    std::uint32_t value;
  } good[] = {
      {"4", '.', 4},
      {"2236420", '.', 0x00222004},
      {"  2  ", '.', 2},
      {"-1", '.', 0xFFFFFFFF},
      {"4.9", '.', 4},
      {"-4.9", '.', 0xFFFFFFFC},
      {"4,9", ',', 4},
      {".5", '.', 0},
      {"5.", '.', 5},
      {"1e3", '.', 1000},
      {"2.5E+2", '.', 250},
      {"1e-3", '.', 0},
      {"1e-400", '.', 0},
      {"4294967296", '.', 0},           // low 32 bits
      {"4294967297", '.', 1},
      {"1e19", '.', 0},                 // beyond the 64-bit range: 0
      {"-9.3e18", '.', 0},
      {"9e18", '.', static_cast<std::uint32_t>(9000000000000000000ULL)},
  };
  for (const auto& c : good)
    EXPECT_EQ(ReadNumber(c.text, c.separator), c.value) << '"' << c.text << '"';
  const struct {
    const char* text;
    char separator;
  } bad[] = {{"", '.'},     {" ", '.'},      {"0x222004", '.'}, {"$10", '.'},   {"4,9", '.'},
             {"4.9", ','},  {"1.2.3", '.'},  {"1e", '.'},       {"e5", '.'},    {"1 000", '.'},
             {"1,000", '.'}, {"+", '.'},     {"1e400", '.'},    {"--1", '.'},   {"5x", '.'}};
  for (const auto& c : bad) {
    try {
      ReadNumber(c.text, c.separator);
      ADD_FAILURE() << '"' << c.text << "\" was taken";
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid floating point value");
    }
  }
}
