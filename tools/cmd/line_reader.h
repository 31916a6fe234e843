#pragma once
// Lines of a stream read with a bound on their length: a line over the bound is skipped to its
// end without being held, so one huge line costs no more memory than the bound.

#include <cstddef>
#include <string>

namespace veilmark::cmd {

class LineReader {
  public:
    enum class Outcome {
        Line,     // the next line, without its line feed, is in the string given
        TooLong,  // the next line was longer than the bound and has been skipped
        End,      // no more lines
        Failed,   // the descriptor could not be read
    };

    // Reads the descriptor as it is, with no buffering in front of it: a line is answered as
    // soon as it has arrived, whatever follows it.
    LineReader(int fd, std::size_t max_bytes) : fd_(fd), max_bytes_(max_bytes) {}

    Outcome next(std::string& line);

  private:
    bool fill();

    int fd_;
    std::size_t max_bytes_;
    char buffer_[64 * 1024];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

}  // namespace veilmark::cmd
