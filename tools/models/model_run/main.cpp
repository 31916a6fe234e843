// Runs a model file on one raw little-endian float32 input and writes its first output (or
// output K) the same way, with its shape on stdout as one JSON line. Only the parity check
// uses it.
//
//   veilmark-model-run [--output K] MODEL INPUT.f32 OUTPUT.f32 DIM [DIM...]

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "model_format/model.h"
#include "runtime/executor.h"

namespace {

// The whole text must be digits: "12x" stops early and fails, as do "", "-1" and a number too
// large for size_t.
bool parse_index(const char* text, std::size_t& out) {
    const std::string s(text);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Zero is a valid output index but not a valid dimension, hence the separate check.
bool parse_dim(const char* text, std::size_t& out) {
    return parse_index(text, out) && out > 0;
}

}  // namespace

// Answers 2 for bad arguments and 1 when loading, reading, running or writing fails.
int main(int argc, char** argv) {
    std::size_t which = 0;
    // The option is recognised only as the first argument.
    if (argc > 2 && std::string(argv[1]) == "--output") {
        if (!parse_index(argv[2], which)) {
            std::cerr << "bad output index\n";
            return 2;
        }
        // After the shift argv[1] is the model whether or not the option was given, so the fixed
        // positions below hold in both cases.
        argv += 2;
        argc -= 2;
    }
    // The least is the program name, three files and one dimension.
    if (argc < 5) {
        std::cerr
            << "usage: veilmark-model-run [--output K] MODEL INPUT.f32 OUTPUT.f32 DIM [DIM...]\n";
        return 2;
    }
    veilmark::rt::Shape shape;
    // Becomes the number of floats to read: dimensions 1 3 4 give 12, or 48 bytes.
    std::size_t count = 1;
    for (int i = 4; i < argc; ++i) {
        std::size_t d = 0;
        if (!parse_dim(argv[i], d)) {
            std::cerr << "bad dimension\n";
            return 2;
        }
        shape.push_back(d);
        count *= d;
    }
    auto model = veilmark::model::load_model_file(argv[1]);
    if (!model) {
        std::cerr << "cannot load the model\n";
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<float> values(count);
    // A short file fails the read, while bytes beyond the shape are left unread. The bytes are
    // taken as they lie, in the machine's own order.
    if (!in.read(reinterpret_cast<char*>(values.data()),
                 static_cast<std::streamsize>(count * sizeof(float)))) {
        std::cerr << "input file is shorter than the shape\n";
        return 1;
    }
    auto tensor = veilmark::rt::Tensor::from_values<float>(shape, values);
    if (!tensor) {
        std::cerr << tensor.error() << "\n";
        return 1;
    }
    const auto& graph = model->graph;
    // Has to come before front() and the indexing below. The output index counts from zero, so it
    // must be less than the number of outputs.
    if (graph.input_ids().empty() || graph.output_ids().size() <= which) {
        std::cerr << "model has no input or not that output\n";
        return 1;
    }
    // Only the model's first input is fed, and the tensor is moved into the pair.
    std::array<std::pair<veilmark::rt::NodeId, veilmark::rt::Tensor>, 1> inputs = {
        {{graph.input_ids().front(), std::move(*tensor)}}};
    const std::array<veilmark::rt::NodeId, 1> outputs = {graph.output_ids()[which]};
    auto result = veilmark::rt::run_graph(graph, inputs, outputs);
    if (!result || result->empty()) {
        std::cerr << "run failed: " << (result ? std::string("no output") : result.error()) << "\n";
        return 1;
    }
    // Refers into `result`, which must outlive it.
    const auto& out = result->front();
    // The data is read as float below, so another element type has to be turned away first.
    if (out.dtype() != veilmark::rt::DType::Float) {
        std::cerr << "output is not float\n";
        return 1;
    }
    std::ofstream os(argv[3], std::ios::binary);
    os.write(reinterpret_cast<const char*>(out.data<float>()),
             static_cast<std::streamsize>(out.byte_size()));
    // A 1 by 3 output prints {"shape":[1,3]}, which a reader needs because the output file holds
    // bare values.
    std::cout << "{\"shape\":[";
    for (std::size_t i = 0; i < out.shape().size(); ++i)
        std::cout << (i ? "," : "") << out.shape()[i];
    std::cout << "]}\n";
    return os ? 0 : 1;
}
