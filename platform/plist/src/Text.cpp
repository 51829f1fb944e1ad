/*
 * Converts between property-list scalars and their text, and checks that strings consist of XML
 * characters. The parsers take the whole input or return nothing: they do not skip trailing
 * characters, and only base64 tolerates blanks. Dates go through a pair of inverse functions
 * between calendar dates and day numbers counted from 1970-01-01. The functions share no mutable
 * state, so they can be called in any order.
 */
#include "Text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qmh::plist::text {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only the first argument is folded, and only for ASCII letters, so the second must be given in
// lower case.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end. January and February
    // therefore belong to the year before: 1970-01-01 is worked out with y = 1969.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. For 1 January the month index is 10, so (153 * 10 + 2)
    // / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For the latter, era 4 and doe
    // 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: day 0 gives era 4, year of era 369, day of year 306 and month index
// 10, which is 1970-01-01. The final (m <= 2) moves January and February back into the following
// calendar year.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Both bounds are inclusive day numbers relative to 1970-01-01. They limit formatDate() to the
// four-digit years that parseDate() can read.
constexpr int64_t kFirstDay = -719162;  // 0001-01-01
constexpr int64_t kLastDay = 2932896;   // 9999-12-31
constexpr int64_t kSecondsPerDay = 86400;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

// Accepts an optional sign and decimal or 0x digits, from -2^63 up to 2^64 - 1. The magnitude is
// gathered unsigned, and the sign is applied at the end.
std::optional<Integer> parseInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    // At least one digit must follow the prefix: a bare "0x" stays decimal and fails at the x. The
    // sign comes first, so "-0x10" is -16.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return std::nullopt;
    uint64_t magnitude = 0;
    for (char c : s) {
        const int digit = base == 16 ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        // Tests for overflow before multiplying, when the value is still exact. With
        // 1844674407370955161 gathered so far, a next digit of 5 gives the largest uint64_t and is
        // accepted, while 6 is refused.
        if (magnitude >
            (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / base) {
            return std::nullopt;
        }
        magnitude = magnitude * base + static_cast<uint64_t>(digit);
    }
    // "-0" takes this path too, so zero has a single representation.
    if (!negative || magnitude == 0)
        return Integer::fromUnsigned(magnitude);
    // The negative range reaches one further than the positive signed range, so a magnitude of
    // exactly 2^63 is allowed and becomes the smallest int64_t.
    if (magnitude > (uint64_t{1} << 63))
        return std::nullopt;
    // Negates in unsigned arithmetic, where wrapping is defined. Negating as int64_t would
    // overflow for 2^63.
    return Integer::fromSigned(static_cast<int64_t>(~magnitude + 1));
}

std::string formatInteger(Integer v) {
    // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters.
    // to_chars writes no terminator, so the length comes from r.ptr.
    std::array<char, 24> buf{};
    const auto r = v.isNegative() ? std::to_chars(buf.data(), buf.data() + buf.size(),
                                                  static_cast<int64_t>(v.bits()))
                                  : std::to_chars(buf.data(), buf.data() + buf.size(), v.bits());
    return std::string(buf.data(), r.ptr);
}

// Checks the whole shape by hand before from_chars, which would by itself accept a second minus
// sign, stop quietly at trailing characters and take other spellings of infinity and NaN.
std::optional<double> parseReal(std::string_view s) {
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equalsNoCase(body, "inf") || equalsNoCase(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equalsNoCase(body, "nan")) {
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    }
    // digits [. digits] or . digits, then an optional exponent; from_chars does the rest.
    size_t i = 0;
    size_t intDigits = 0, fracDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
        ++i, ++intDigits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++fracDigits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (intDigits + fracDigits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    double v = 0;
    const auto r =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // Values out of range for a double, such as "1e999", are refused here rather than turned into
    // infinity.
    if (r.ec != std::errc() || r.ptr != body.data() + body.size())
        return std::nullopt;
    // The sign is applied last, so "-0.0" keeps its negative zero.
    return negative ? -v : v;
}

// Infinity and NaN are spelled as parseReal() reads them, though the sign of a NaN is dropped. For
// finite values to_chars gives the shortest text that reads back as the same double.
std::string formatReal(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    std::array<char, 40> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return std::string(buf.data(), r.ptr);
}

// Gathers four digits of six bits into 24 bits, then emits three bytes. Padding is required,
// blanks may stand anywhere, and empty or blank input gives empty data.
std::optional<Data> decodeBase64(std::string_view s) {
    Data out;
    out.reserve(s.size() / 4 * 3);
    uint32_t group = 0;
    unsigned count = 0;    // digits in the current group
    unsigned padding = 0;  // '=' seen
    for (char c : s) {
        if (isBlank(c))
            continue;
        if (c == '=') {
            // Padding only completes a group that has at least two digits.
            if (count + padding < 2)
                return std::nullopt;
            ++padding;
            if (count + padding > 4)
                return std::nullopt;
            continue;
        }
        if (padding != 0)
            return std::nullopt;  // a digit after padding
        const int d = base64Digit(c);
        if (d < 0)
            return std::nullopt;
        group = group << 6 | static_cast<uint32_t>(d);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    if (padding == 0) {
        if (count != 0)
            return std::nullopt;
        return out;
    }
    // Once padding has been seen, count is 2 or 3, so the two branches below cover what remains.
    // "TQ=" adds up to 3 and is refused.
    if (count + padding != 4)
        return std::nullopt;
    // Two digits carry 12 bits for one byte, and the four spare bits must be zero. "TQ==" gives 19
    // << 6 | 16 = 1232, and 1232 >> 4 = 77; "TR==" has a spare bit set and is refused.
    if (count == 2) {
        if ((group & 0xF) != 0)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else {  // three digits
        // Three digits carry 18 bits for two bytes, leaving two spare bits that must be zero.
        if ((group & 0x3) != 0)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    }
    return out;
}

// Encodes everything first and then cuts it into lines, each with the indent in front and a line
// feed behind, the last one included. lineLength must be above zero, or the line loop would not
// advance. Empty data gives an empty string.
std::string encodeBase64(const Data& data, std::string_view indent, size_t lineLength) {
    std::string digits;
    digits.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t g = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        digits += kBase64Alphabet[g >> 18];
        digits += kBase64Alphabet[(g >> 12) & 63];
        digits += kBase64Alphabet[(g >> 6) & 63];
        digits += kBase64Alphabet[g & 63];
    }
    // A single byte fills two digits and is padded with two: 77 gives 19 and 16, hence "TQ==".
    if (data.size() - i == 1) {
        const uint32_t g = uint32_t{data[i]} << 16;
        digits += kBase64Alphabet[g >> 18];
        digits += kBase64Alphabet[(g >> 12) & 63];
        digits += "==";
    } else if (data.size() - i == 2) {
        const uint32_t g = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
        digits += kBase64Alphabet[g >> 18];
        digits += kBase64Alphabet[(g >> 12) & 63];
        digits += kBase64Alphabet[(g >> 6) & 63];
        digits += '=';
    }
    std::string out;
    for (size_t pos = 0; pos < digits.size(); pos += lineLength) {
        out += indent;
        // append stops at the end of digits, so the last line may be shorter: 8 digits at length 6
        // make lines of 6 and 2.
        out.append(digits, pos, lineLength);
        out += '\n';
    }
    return out;
}

std::optional<Date> parseDate(std::string_view s) {
    // A d stands for any digit, and other characters must match exactly, so fractions of a second
    // and offsets other than Z are refused.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != kShape.size())
        return std::nullopt;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (kShape[i] == 'd' ? !digit : s[i] != kShape[i])
            return std::nullopt;
    }
    // Relies on the shape check above, as it does not test for digits itself.
    const auto num = [&](size_t pos, size_t len) {
        unsigned v = 0;
        for (size_t i = pos; i < pos + len; ++i)
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        return v;
    };
    const unsigned year = num(0, 4), month = num(5, 2), day = num(8, 2);
    const unsigned hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
    // The month is checked before it is used as an index into kDays. A leap second written as 60
    // is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > monthDays)
        return std::nullopt;
    const int64_t days = daysFromCivil(year, month, day);
    // 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
    return Date{days * kSecondsPerDay + hour * 3600 + minute * 60 + second};
}

std::optional<std::string> formatDate(Date d) {
    // Floor division keeps times before 1970 on the right day.
    int64_t days = d.secondsSinceEpoch / kSecondsPerDay;
    int64_t rest = d.secondsSinceEpoch % kSecondsPerDay;
    // For -1 second, division gives day 0 and remainder -1, corrected to day -1 and 86399, which
    // is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    // Must come before the formatting, since the fixed-width year and the buffer size count on at
    // most four year digits.
    if (days < kFirstDay || days > kLastDay)
        return std::nullopt;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month,
                  day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return std::string(buf);
}

// Decodes UTF-8 one code point at a time and stops at the first that XML 1.0 does not allow. An
// empty string is accepted.
bool isXmlText(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is refused before its missing bytes would be
        // read.
        if (i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC.
            cp = cp << 6 | (b & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')
            return false;
        // These two are well-formed UTF-8 but lie outside the XML 1.0 character range.
        if (cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += len;
    }
    return true;
}

}  // namespace qmh::plist::text
