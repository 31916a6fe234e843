// Times one model on our runtime: prints one JSON line with the median and best run time,
// the largest difference from PyTorch's output and the process's peak resident memory.
//
//   runtime_bench MODEL.qmdl INPUT.f32 N,C,H,W EXPECTED.f32 THREADS ITERATIONS
//
// INPUT "-" feeds reproducible values in [0, 1) instead of a file and EXPECTED "-" skips the
// comparison (max_abs_diff is then null): that is how a shipped model without a reference
// output is timed.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model_format/errors.h"
#include "model_format/model.h"
#include "runtime/executor.h"

namespace {

// The bytes are copied unchanged into floats, so the file must hold raw 32-bit values in the
// host's byte order. The count rounds down: 10 bytes give 2 floats and the last 2 bytes are
// dropped. A file that cannot be opened gives an empty vector, not an error.
std::vector<float> read_floats(const char* path) {
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace veilmark;
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s MODEL.qmdl INPUT.f32 N,C,H,W EXPECTED.f32 THREADS ITERATIONS\n",
                     argv[0]);
        return 2;
    }
    const auto load_start = std::chrono::steady_clock::now();
    auto model = model::load_model_file(argv[1]);
    if (!model) {
        std::fprintf(stderr, "%s\n", model::describe_model_load_error(model.error()).c_str());
        return 1;
    }
    // Taken before the input is parsed or read, so load_ms covers the model load alone.
    const double load_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start)
            .count();
    rt::Shape shape;
    std::stringstream dims(argv[3]);
    // "1,3,48,320" becomes four dimensions and a count of 46080 below. std::stoul throws on a part
    // that does not start with a number.
    for (std::string d; std::getline(dims, d, ',');) shape.push_back(std::stoul(d));
    std::size_t count = 1;
    for (std::size_t d : shape) count *= d;
    std::vector<float> input;
    if (std::strcmp(argv[2], "-") == 0) {
        // The fixed seed gives the same input on every invocation, so timings of different builds
        // compare like with like.
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        input.resize(count);
        for (float& v : input) v = value(gen);
    } else {
        input = read_floats(argv[2]);
    }
    const bool compare = std::strcmp(argv[4], "-") != 0;
    const std::vector<float> expected = compare ? read_floats(argv[4]) : std::vector<float>{};
    auto tensor = rt::Tensor::from_values<float>(shape, input);
    if (!tensor) {
        std::fprintf(stderr, "%s\n", tensor.error().c_str());
        return 1;
    }
    // Created once outside the loop, so starting the pool is not part of any measured run.
    rt::ThreadPool pool(std::stoul(argv[5]));
    const int iterations = std::stoi(argv[6]);
    std::vector<std::pair<rt::NodeId, rt::Tensor>> inputs;
    // Only the graph's first input is fed and only its first output requested; at() throws if
    // either list is empty.
    inputs.emplace_back(model->graph.input_ids().at(0), std::move(*tensor));
    const rt::NodeId outputs[] = {model->graph.output_ids().at(0)};
    std::vector<double> times;
    double max_diff = 0.0;
    // One run more than asked for: ITERATIONS 5 runs the graph 6 times and records 5 times, since
    // run 0 never reaches push_back.
    for (int i = 0; i < iterations + 1; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto out = rt::run_graph(model->graph, inputs, outputs, pool);
        // The clock stops before the error check and the comparison, so neither counts towards the
        // run time.
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!out) {
            std::fprintf(stderr, "%s\n", out.error().c_str());
            return 1;
        }
        if (i == 0) {  // the first run warms caches and the pool
            if (!compare) continue;
            const auto v = (*out)[0].values<float>();
            if (v.size() != expected.size()) {
                std::fprintf(stderr, "output has %zu values, expected %zu\n", v.size(),
                             expected.size());
                return 1;
            }
            // Widening to double first keeps the subtraction from being rounded to float
            // precision.
            for (std::size_t k = 0; k < v.size(); ++k)
                max_diff = std::max(max_diff, std::fabs(double(v[k]) - expected[k]));
            continue;
        }
        times.push_back(ms);
    }
    // Sorting puts the best time first and the median at size / 2; with 4 times that is index 2,
    // the upper of the middle two.
    std::sort(times.begin(), times.end());
    // The peak covers the whole process, model load and input included. Linux reports it in
    // kilobytes, hence the division by 1024 below.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Printed without quotes, so the field is either JSON null or a number such as 1.23e-05.
    char diff[32] = "null";
    if (compare) std::snprintf(diff, sizeof diff, "%.3g", max_diff);
    std::printf(
        "{\"engine\":\"veilmark\",\"model\":\"%s\",\"input\":\"%s\",\"threads\":%s,\"median_ms\":%."
        "2f,"
        "\"min_ms\":%.2f,\"load_ms\":%.2f,\"max_abs_diff\":%s,\"peak_rss_mb\":%.1f}\n",
        argv[1], argv[3], argv[5], times[times.size() / 2], times.front(), load_ms, diff,
        usage.ru_maxrss / 1024.0);
    return 0;
}
