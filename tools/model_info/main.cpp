// veilmark-model-info FILE: loads a model file and prints its node count, inputs with their
// declared shapes, output ids and metadata as one JSON object; on a load failure prints the
// error's display text and exits 1.

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/os_error.h"
#include "model_format/model.h"

namespace {

using json = nlohmann::ordered_json;
using veilmark::model::LoadedModel;

json optional_text(const std::optional<std::string>& s) {
    return s ? json(*s) : json(nullptr);
}

json describe_input(const veilmark::rt::Graph& graph, veilmark::rt::NodeId id) {
    json input = {{"id", id}, {"name", nullptr}, {"shape", nullptr}};
    if (const auto* node = graph.node(id))
        input["name"] = optional_text(veilmark::rt::node_name(*node));
    if (auto shape = graph.declared_shape(id)) {
        json dims = json::array();
        for (const auto& d : *shape) {
            if (d.is_symbolic())
                dims.push_back(std::string(d.name()));
            else
                dims.push_back(d.size());
        }
        input["shape"] = std::move(dims);
    }
    return input;
}

json describe_model(const LoadedModel& model) {
    const auto& g = model.graph;
    json inputs = json::array();
    for (auto id : g.input_ids()) inputs.push_back(describe_input(g, id));
    const auto& m = model.metadata;
    // Keys keep the metadata's own order.
    json metadata = json::object();
    metadata["onnx_hash"] = optional_text(m.onnx_hash);
    metadata["description"] = optional_text(m.description);
    metadata["license"] = optional_text(m.license);
    metadata["commit"] = optional_text(m.commit);
    metadata["code_repository"] = optional_text(m.code_repository);
    metadata["model_repository"] = optional_text(m.model_repository);
    metadata["run_id"] = optional_text(m.run_id);
    metadata["run_url"] = optional_text(m.run_url);
    json out = json::object();
    out["nodes"] = g.node_count();
    out["inputs"] = std::move(inputs);
    out["outputs"] = g.output_ids();
    out["metadata"] = std::move(metadata);
    return out;
}

// Flushes standard output and answers `status`, or 1 with a message when the output could not be
// written: a full disk must not pass for a printed answer.
int finish(int status) {
    std::cout.flush();
    if (std::cout) return status;
    const int cause = errno;
    std::cerr << "veilmark-model-info: cannot write to standard output: "
              << veilmark::os_error_text(cause) << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: veilmark-model-info FILE\n";
        return 2;
    }
    auto model = veilmark::model::load_model_file(argv[1]);
    if (!model) {
        std::cout << veilmark::model::describe_model_load_error(model.error());
        return finish(1);
    }
    // Names and metadata come from the file: replace invalid UTF-8 rather than fail.
    std::cout << describe_model(*model).dump(-1, ' ', false, json::error_handler_t::replace)
              << "\n";
    return finish(0);
}
