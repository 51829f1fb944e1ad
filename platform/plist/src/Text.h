// The scalar grammars of the XML property-list format, shared by the reader and writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plist/Value.h"

namespace qmh::plist::text {

// [+-]?digits or [+-]?0x hex digits, within -2^63 .. 2^64 - 1; nothing else, no blanks.
std::optional<Integer> parseInteger(std::string_view s);
std::string formatInteger(Integer v);

// Decimal reals with optional fraction and exponent, or inf, infinity, nan (any case,
// optional sign). Values beyond the double range are refused.
std::optional<double> parseReal(std::string_view s);
// Shortest text that reads back to the same double.
std::string formatReal(double v);

// Standard base64; blanks (space, tab, CR, LF) may appear anywhere; the padded length is a
// multiple of four, '=' only at the end, and unused bits of the last group are zero.
std::optional<Data> decodeBase64(std::string_view s);
// Lines of at most `lineLength` characters, each preceded by `indent` and ended by '\n'.
std::string encodeBase64(const Data& data, std::string_view indent, size_t lineLength);

// Exactly YYYY-MM-DDTHH:MM:SSZ, a real calendar date in years 1 to 9999.
std::optional<Date> parseDate(std::string_view s);
std::optional<std::string> formatDate(Date d);

// True when every byte sequence is UTF-8 of a character XML 1.0 allows.
bool isXmlText(std::string_view s);

}  // namespace qmh::plist::text
