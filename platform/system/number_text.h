// The two ways numbers are written and the one way they are read back.
#pragma once

#include <cstdint>
#include <string>

// "5" becomes " 5": a blank stands where a minus sign would.
std::string SignedForm(long value);

// Plain decimal: "0", "150", "-20".
std::string PlainForm(long value);

// Reads a number from the start of `text`: blanks, tabs and line feeds are skipped
// wherever they stand, then an optional sign, digits and a fraction; the rest is
// ignored. No number at the start reads as 0.
double ParseNumber(const std::string& text);

// Rounds to the nearest whole number, a value exactly halfway going to the even one.
long RoundHalfEven(double value);

// ParseNumber, rounded, then held within the 16-bit range.
std::int16_t ParseScore(const std::string& text);
