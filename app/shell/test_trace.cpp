// The trace file is opened once, in append mode, and flushed after every line so a test reading
// it sees each step as soon as it happened.

#include "app/shell/test_trace.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace veilmark::shell {
namespace {

struct Trace {
    std::mutex mutex;
    std::FILE* file = nullptr;
};

// Never destroyed: a command finishing on the worker may still write while the process exits.
Trace& trace() {
    static Trace* t = [] {
        auto* opened = new Trace;
        if (const char* path = std::getenv("VEILMARK_TEST_TRACE"); path != nullptr && *path) {
            opened->file = std::fopen(path, "a");
        }
        return opened;
    }();
    return *t;
}

}  // namespace

void trace_line(std::string_view line) {
    Trace& t = trace();
    if (t.file == nullptr) return;
    std::lock_guard lock(t.mutex);
    std::fwrite(line.data(), 1, line.size(), t.file);
    std::fputc('\n', t.file);
    std::fflush(t.file);
}

std::optional<std::string> test_eval_script() {
    const char* path = std::getenv("VEILMARK_TEST_EVAL");
    if (path == nullptr || *path == '\0') return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace veilmark::shell
