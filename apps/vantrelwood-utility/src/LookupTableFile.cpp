/*
 * Reads a text lookup table of 1024 entries into GammaTables, each entry a line with a red, a
 * green and a blue code from 0 to 1023. The first line is skipped as a header whatever it holds;
 * then readLine() and parseEntry() take one line after another until all entries are in or one
 * fails. Text after the last entry is not parsed. The caller's tables are written on full success
 * alone, and the result tells an unreadable file from a malformed one.
 */
#include "vantrelwood-utility/LookupTableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

namespace qmh::vantrelwood {

namespace {

constexpr int kEntries = 1024;
constexpr int kMaxCode = 1023;
constexpr size_t kChunk = 65536;

// Buffered byte reader that owns the descriptor and closes it. Copying is disabled because two
// copies would close the same descriptor twice.
class FileReader {
public:
    explicit FileReader(int fd) : fd_(fd) {}
    ~FileReader() { ::close(fd_); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The next byte, or -1 at the end; a read error sets failed().
    int peek() {
        if (pos_ == len_ && !fill()) {
            return -1;
        }
        // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like the end
        // of the file.
        return static_cast<unsigned char>(buf_[pos_]);
    }
    // Call this after peek() has returned a byte. Moving past an exhausted buffer would put pos_
    // beyond len_, and the refill test would no longer match.
    void skip() { ++pos_; }
    bool failed() const { return failed_; }

private:
    bool fill() {
        // End of file and errors are final: later calls do not read again.
        if (eof_ || failed_) {
            return false;
        }
        for (;;) {
            const ssize_t n = ::read(fd_, buf_, sizeof buf_);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failed_ = true;
                return false;
            }
            if (n == 0) {
                eof_ = true;
                return false;
            }
            pos_ = 0;
            len_ = size_t(n);
            return true;
        }
    }

    int fd_;
    char buf_[kChunk];
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

bool isLineEnd(int c) {
    return c == '\r' || c == '\n';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text up to the next line end, or nothing when no text is left or the line is too long.
std::optional<std::string> readLine(FileReader& in, bool& tooLong) {
    std::string line;
    int c = in.peek();
    if (c < 0) {
        return std::nullopt;
    }
    while (c >= 0 && !isLineEnd(c)) {
        // A line of exactly kMaxLookupTableLine characters still passes; one more ends the read.
        if (line.size() == kMaxLookupTableLine) {
            tooLong = true;
            return std::nullopt;
        }
        line.push_back(char(c));
        in.skip();
        c = in.peek();
    }
    return line;
}

void skipLineEnds(FileReader& in) {
    // Takes a whole run of line ends, so CR, LF, CRLF and empty lines between entries are all
    // accepted.
    while (isLineEnd(in.peek())) {
        in.skip();
    }
}

// A field of the form [sign] digits [. digits], truncated toward zero and limited to 0-1023.
std::optional<uint16_t> codeOf(std::string_view field) {
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    int whole = 0;  // saturates above the limit, so no digit count overflows it
    while (i < field.size() && isDigit(field[i])) {
        // For "99999" the value goes 9, 99, 999, then 9999 is cut to 1024 and stays there, and the
        // return below limits it to 1023.
        whole = std::min(whole * 10 + (field[i] - '0'), kMaxCode + 1);
        ++i;
    }
    if (i == digitsStart) {
        return std::nullopt;
    }
    // A point needs digits on both sides: "12.9" gives 12, while "12." and ".5" are refused.
    if (i < field.size() && field[i] == '.') {
        const size_t fractionStart = ++i;
        while (i < field.size() && isDigit(field[i])) {
            ++i;
        }
        if (i == fractionStart) {
            return std::nullopt;
        }
    }
    if (i != field.size()) {
        return std::nullopt;
    }
    if (negative) {
        return uint16_t(0);
    }
    return uint16_t(std::min(whole, kMaxCode));
}

// The first three blank-separated fields of a line as codes; nothing when one is missing.
bool parseEntry(std::string_view line, uint16_t codes[3]) {
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        // At the end of the line the field is empty and codeOf() refuses it, which is how a
        // missing column is caught. Text after the third field is ignored.
        const auto code = codeOf(line.substr(start, i - start));
        if (!code) {
            return false;
        }
        codes[k] = *code;
    }
    return true;
}

}  // namespace

LookupTableRead readLookupTableFile(const std::string& path, GammaTables& out) {
    // Non-blocking so that a FIFO without a writer cannot hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return LookupTableRead::kUnreadable;
    }
    struct stat st {};
    // Directories, devices and FIFOs are turned away here. The descriptor is closed by hand
    // because no FileReader owns it yet.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LookupTableRead::kUnreadable;
    }
    FileReader in(fd);
    bool tooLong = false;
    GammaTables tables;
    int entries = 0;
    if (readLine(in, tooLong)) {
        skipLineEnds(in);
        while (entries < kEntries) {
            const auto line = readLine(in, tooLong);
            if (!line) {
                break;
            }
            skipLineEnds(in);
            uint16_t codes[3];
            if (!parseEntry(*line, codes)) {
                break;
            }
            tables.red[size_t(entries)] = codes[0];
            tables.green[size_t(entries)] = codes[1];
            tables.blue[size_t(entries)] = codes[2];
            ++entries;
        }
    }
    // Tested before the count, since a read error also cuts the loop short and would otherwise
    // pass for a bad format.
    if (in.failed()) {
        return LookupTableRead::kUnreadable;
    }
    if (entries < kEntries) {
        return LookupTableRead::kBadFormat;
    }
    out = tables;
    return LookupTableRead::kOk;
}

}  // namespace qmh::vantrelwood
