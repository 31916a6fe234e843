/*
 * Writes tiny models with FlatBuffers so that OCR set-up can be tested on files without real
 * weights. Each model writer creates its value, constant and operator nodes in one builder, then
 * write_model wraps them in a graph and saves the buffer. Nodes refer to each other by position in
 * the list given to write_model, so that list, the identity() arguments and the input and output
 * numbers have to change together. Strings and vectors are built before the table that holds them,
 * as FlatBuffers requires.
 */
#pragma once
// Model files for the set-up tests (an operator's results are value nodes listed before it),
// written as the model reader expects them: a detection model that answers its input (white pixels
// are text) and a recognition model that always reads the same columns.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model_format/model_generated.h"

namespace veilmark::app::testing {

namespace fb = veilmark::model::fb;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

inline Offset<fb::Dim> dim(FlatBufferBuilder& fbb, std::uint32_t value,
                           const char* name = nullptr) {
    // A null offset leaves the name out, which makes a fixed size; callers pass 0 and a name for a
    // size that varies.
    auto n = name ? fbb.CreateString(name) : Offset<flatbuffers::String>();
    return fb::CreateDim(fbb, value, n);
}

inline Offset<fb::Node> node(FlatBufferBuilder& fbb, const char* name, fb::NodeKind kind,
                             Offset<void> data) {
    return fb::CreateNode(fbb, fbb.CreateString(name), kind, data);
}

inline Offset<fb::Node> identity(FlatBufferBuilder& fbb, std::int32_t in, std::int32_t out) {
    auto op = fb::CreateOperatorNode(fbb, 23 /* Identity */, fb::OperatorAttrs::NONE, 0,
                                     fbb.CreateVector(std::vector<std::int32_t>{in}),
                                     fbb.CreateVector(std::vector<std::int32_t>{out}));
    return node(fbb, "identity", fb::NodeKind::OperatorNode, op.Union());
}

inline void write_model(const std::filesystem::path& path, FlatBufferBuilder& fbb,
                        const std::vector<Offset<fb::Node>>& nodes, std::uint32_t input,
                        std::uint32_t output) {
    auto g = fb::CreateGraph(fbb, fbb.CreateVector(nodes),
                             fbb.CreateVector(std::vector<std::uint32_t>{input}),
                             fbb.CreateVector(std::vector<std::uint32_t>{output}));
    fbb.Finish(fb::CreateModel(fbb, 1, g));
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

// Input [1, 1, in_h, in_w] passed through as the probability map.
inline void write_detection_model(const std::filesystem::path& path, std::uint32_t in_h,
                                  std::uint32_t in_w) {
    FlatBufferBuilder fbb;
    std::vector<Offset<fb::Dim>> shape = {dim(fbb, 1), dim(fbb, 1), dim(fbb, in_h), dim(fbb, in_w)};
    auto x = fb::CreateValueNode(fbb, fbb.CreateVector(shape), fb::DataType::Float);
    auto y = fb::CreateValueNode(fbb);
    write_model(path, fbb,
                {node(fbb, "x", fb::NodeKind::ValueNode, x.Union()),
                 node(fbb, "y", fb::NodeKind::ValueNode, y.Union()), identity(fbb, 0, 1)},
                0, 1);
}

// Input [n, 1, 16, w]; the answer [10, 20, 97] votes 'a', 'a', blank, 'b', then blanks.
inline void write_recognition_model(const std::filesystem::path& path) {
    FlatBufferBuilder fbb;
    std::vector<Offset<fb::Dim>> shape = {dim(fbb, 0, "n"), dim(fbb, 1), dim(fbb, 16),
                                          dim(fbb, 0, "w")};
    auto x = fb::CreateValueNode(fbb, fbb.CreateVector(shape), fb::DataType::Float);
    // Class 0 is the blank, so label k stands for character k - 1 of the alphabet. Repeats merge
    // and blanks drop out, which turns these ten columns into "ab".
    const std::uint32_t labels[10] = {71, 71, 0, 72, 0, 0, 0, 0, 0, 0};
    std::vector<float> scores(10 * 20 * 97, 0.0f);
    for (std::size_t t = 0; t < 10; ++t) {
        // The layout is column, batch entry, class: column 3 of entry 1 sets index (3 * 20 + 1) *
        // 97 + 72 = 5989. All 20 entries get the same columns.
        for (std::size_t b = 0; b < 20; ++b) scores[(t * 20 + b) * 97 + labels[t]] = 1.0f;
    }
    auto data = fb::CreateFloatData(fbb, fbb.CreateVector(scores));
    auto c = fb::CreateConstantNode(fbb, fbb.CreateVector(std::vector<std::uint32_t>{10, 20, 97}),
                                    fb::ConstantData::FloatData, data.Union());
    auto y = fb::CreateValueNode(fbb);
    // The identity copies the constant (node 1) to y (node 2), so pixels never affect the reading;
    // x is listed because assembly refuses a recognition model without an input shape.
    write_model(path, fbb,
                {node(fbb, "x", fb::NodeKind::ValueNode, x.Union()),
                 node(fbb, "scores", fb::NodeKind::ConstantNode, c.Union()),
                 node(fbb, "y", fb::NodeKind::ValueNode, y.Union()), identity(fbb, 1, 2)},
                0, 2);
}

}  // namespace veilmark::app::testing
