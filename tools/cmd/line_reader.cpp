/*
 * Cuts a descriptor's bytes into lines through one fixed buffer. next() calls fill() only when
 * begin_ equals end_, because fill() overwrites the buffer; bytes after a line feed wait there for
 * the next call.
 */
#include "tools/cmd/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veilmark::cmd {

bool LineReader::fill() {
    begin_ = 0;
    end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        // A signal arrived before any data did; this is neither an end nor a failure.
        if (n < 0 && errno == EINTR) continue;
        failed_ = n < 0;
        return false;
    }
}

LineReader::Outcome LineReader::next(std::string& line) {
    line.clear();
    bool too_long = false;
    bool read_any = false;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            if (failed_) return Outcome::Failed;
            // The last line may end without a line feed.
            if (!read_any) return Outcome::End;
            return too_long ? Outcome::TooLong : Outcome::Line;
        }
        read_any = true;
        const char* start = buffer_ + begin_;
        const std::size_t available = end_ - begin_;
        const char* feed = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t taken = feed ? static_cast<std::size_t>(feed - start) : available;
        // With a bound of 10, 6 bytes held and 5 more make the line too long; exactly 10 still
        // passes.
        if (!too_long && line.size() + taken > max_bytes_) {
            // What was kept is let go at once; the rest of the line is only looked through.
            too_long = true;
            // clear() would keep the capacity; the swap releases it.
            std::string().swap(line);
        }
        if (!too_long) line.append(start, taken);
        begin_ += feed ? taken + 1 : taken;
        if (feed) return too_long ? Outcome::TooLong : Outcome::Line;
    }
}

}  // namespace veilmark::cmd
