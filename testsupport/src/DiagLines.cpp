/*
 * Turns captured standard error into values a test can compare, and finds the line numbers to
 * compare them with. One function drops the line number from each diagnostic, so expectations
 * survive edits to the source; the other two get the number from the output and from the source
 * text, so a test can match them. Both lookups use 0 for "not found", which no real line has.
 */
#include "testsupport/DiagLines.h"

#include <cstdlib>
#include <fstream>

namespace qmh::testsupport {
namespace {

// Parses "*** <function>[<line>]: <text>" into "<function>: <text>"; empty when malformed.
std::string parseDiag(const std::string& line) {
    const std::string prefix = "*** ";
    const std::size_t open = line.find('[', prefix.size());
    // For "*** f[12]: x", open is 5 and close is 8, so the text starts at close + 3 = 11.
    const std::size_t close = open == std::string::npos ? open : line.find("]: ", open);
    if (line.compare(0, prefix.size(), prefix) != 0 || close == std::string::npos ||
        open == prefix.size() || close == open + 1) {
        // Empty can only mean malformed, since a parsed line holds at least ": ".
        return "";
    }
    const std::string function = line.substr(prefix.size(), open - prefix.size());
    const std::string number = line.substr(open + 1, close - open - 1);
    if (function.find_first_of("[] ") != std::string::npos ||
        number.find_first_not_of("0123456789") != std::string::npos || std::stol(number) <= 0) {
        return "";
    }
    return function + ": " + line.substr(close + 3);
}

}  // namespace

std::vector<std::string> diagLines(const std::string& captured) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < captured.size()) {
        const std::size_t end = captured.find('\n', start);
        std::string line =
            captured.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without a newline still counts, while a final newline adds no empty entry.
        start = end == std::string::npos ? captured.size() : end + 1;
        // Three asterisks are enough to be held to the format, so "***x" comes back as "!***x"
        // rather than as ordinary output.
        if (line.rfind("***", 0) != 0) {
            lines.push_back(line);
        } else {
            const std::string parsed = parseDiag(line);
            lines.push_back(parsed.empty() ? "!" + line : parsed);
        }
    }
    return lines;
}

int reportedLine(const std::string& captured, std::size_t index) {
    std::size_t start = 0;
    // The index is zero-based and counts every captured line, diagnostic or not, so it matches the
    // positions in diagLines' result.
    for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = captured.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    if (start == std::string::npos) {
        return 0;
    }
    const std::size_t open = captured.find('[', start);
    const std::size_t close = captured.find(']', start);
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return 0;
    }
    return std::atoi(captured.substr(open + 1, close - open - 1).c_str());
}

int sourceLine(const std::string& file, const std::string& needle) {
    const char* root = std::getenv("QMH_SOURCE_DIR");
    // Without the variable the path is relative to the working directory; a file that cannot be
    // opened yields no lines and so 0.
    std::ifstream source(std::string(root != nullptr ? root : ".") + "/" + file);
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
        if (line.find(needle) != std::string::npos) {
            return number;
        }
    }
    return 0;
}

}  // namespace qmh::testsupport
