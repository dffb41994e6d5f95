#pragma once
// Reading lines of outside input: a bounded line cutter and the nesting limit of a JSON line.
// Pure; one reader per stream.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace trel::cli {

// The longest request line a long-lived subcommand reads, in UTF-8 bytes, its line end not
// counted.
inline constexpr size_t INPUT_LINE_MAX = 65536;
// The deepest nesting of arrays and objects a request line may have: parsing and walking deeper
// documents would run the stack out.
inline constexpr size_t JSON_NESTING_MAX = 512;

// Calls `visit(c)` for every byte of a JSON text outside its strings (quotes included), until it
// returns false; answers whether it never did. Says nothing about whether the text is JSON.
template <class Visit>
bool forEachStructuralByte(std::string_view text, Visit visit) {
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (!visit(c)) {
            return false;
        }
    }
    return true;
}

// Whether the arrays and objects of a JSON text nest no deeper than `limit` (brackets inside
// strings do not count). Says nothing about whether the text is JSON.
bool jsonNestingWithin(std::string_view text, size_t limit = JSON_NESTING_MAX);

// Standard input of a one-request subcommand. At most `keep` bytes are kept; with `untilFull` the
// reading stops there (so an input that goes on is never waited for), else the rest is read and
// dropped up to the end of input.
std::string readStandardInput(size_t keep = std::numeric_limits<size_t>::max(),
                              bool untilFull = false);

// Cuts a byte stream into lines without ever holding more than the limit: a line over the limit
// is reported as oversized (its text dropped up to its newline). Line ends ("\n", or "\r\n") are
// not part of the line.
class BoundedLineReader {
  public:
    using LineHandler = std::function<void(std::string_view line, bool oversized)>;
    explicit BoundedLineReader(size_t limit = INPUT_LINE_MAX) : limit_(limit) {}
    void feed(const char* bytes, size_t n, const LineHandler& onLine);
    // End of input: an unterminated last line is handed over as a line.
    void finish(const LineHandler& onLine);

  private:
    void deliver(const LineHandler& onLine);
    size_t limit_;
    std::string line_;
    bool oversized_ = false;
    bool pending_ = false;  // bytes seen since the last line end
};

// Reads `fd` to its end through `reader`, then finishes it: the request loop of the long-lived
// subcommands.
void readLinesFrom(int fd, BoundedLineReader& reader, const BoundedLineReader::LineHandler& onLine);

}  // namespace trel::cli
