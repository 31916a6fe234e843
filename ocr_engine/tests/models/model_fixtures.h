#pragma once
// Tiny models whose answers are easy to predict, built through the runtime's graph API.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model_format/model.h"
#include "runtime/graph.h"
#include "runtime/operator.h"
#include "runtime/tensor.h"

namespace veilmark::ocr_engine::testing {

inline std::vector<rt::Dimension> dims(std::vector<std::variant<int, const char*>> spec) {
    std::vector<rt::Dimension> out;
    for (const auto& d : spec) {
        if (d.index() == 0) {
            out.push_back(rt::Dimension::fixed(static_cast<std::size_t>(std::get<0>(d))));
        } else {
            out.push_back(rt::Dimension::symbolic(std::get<1>(d)));
        }
    }
    return out;
}

// Output = input: as a detection model, the grey value is the text probability, so white
// pixels (0.5) are text and black ones (-0.5) are not.
inline model::LoadedModel identity_model(std::vector<rt::Dimension> input_shape) {
    model::LoadedModel m;
    const rt::NodeId in = m.graph.add_value("x", std::move(input_shape), rt::DType::Float);
    const rt::NodeId out = m.graph.add_value("y", std::nullopt, std::nullopt);
    m.graph.add_operator(
        "identity", std::make_shared<rt::Operator>(rt::OperatorType::Identity, rt::NoSettings{}),
        {in}, {out});
    m.graph.set_input_ids({in});
    m.graph.set_output_ids({out});
    return m;
}

// Answers the same tensor whatever the input.
inline model::LoadedModel constant_model(std::vector<rt::Dimension> input_shape,
                                         rt::Tensor answer) {
    model::LoadedModel m;
    const rt::NodeId in = m.graph.add_value("x", std::move(input_shape), rt::DType::Float);
    const rt::NodeId c = m.graph.add_constant("c", std::move(answer));
    const rt::NodeId out = m.graph.add_value("y", std::nullopt, std::nullopt);
    m.graph.add_operator(
        "identity", std::make_shared<rt::Operator>(rt::OperatorType::Identity, rt::NoSettings{}),
        {c}, {out});
    m.graph.set_input_ids({in});
    m.graph.set_output_ids({out});
    return m;
}

// Answers `full` at its first output and `quick` at its second, whatever the input.
inline model::LoadedModel two_output_model(std::vector<rt::Dimension> input_shape, rt::Tensor full,
                                           rt::Tensor quick) {
    model::LoadedModel m;
    const rt::NodeId in = m.graph.add_value("x", std::move(input_shape), rt::DType::Float);
    std::vector<rt::NodeId> outs;
    for (rt::Tensor* answer : {&full, &quick}) {
        const rt::NodeId c = m.graph.add_constant("c", std::move(*answer));
        const rt::NodeId out = m.graph.add_value("y", std::nullopt, std::nullopt);
        m.graph.add_operator(
            "identity",
            std::make_shared<rt::Operator>(rt::OperatorType::Identity, rt::NoSettings{}), {c},
            {out});
        outs.push_back(out);
    }
    m.graph.set_input_ids({in});
    m.graph.set_output_ids(outs);
    return m;
}

// Recognition scores [columns, batch, classes] in which column t of every line votes for
// labels[t] (0 = blank).
inline rt::Tensor recognition_scores(const std::vector<std::uint32_t>& labels, std::size_t batch,
                                     std::size_t classes) {
    std::vector<float> v(labels.size() * batch * classes, 0.0f);
    for (std::size_t t = 0; t < labels.size(); ++t) {
        for (std::size_t b = 0; b < batch; ++b) v[(t * batch + b) * classes + labels[t]] = 1.0f;
    }
    return *rt::Tensor::from_values<float>({labels.size(), batch, classes}, v);
}

}  // namespace veilmark::ocr_engine::testing
