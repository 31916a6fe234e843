// Every kernel against PyTorch: each fixture is a small model holding its inputs and the
// expected results as constants (written by tools/runtime_golden/make_golden.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "model_format/errors.h"
#include "model_format/model.h"
#include "runtime/executor.h"

namespace veilmark::rt {
namespace {

// The environment variable wins over the path fixed at build time, so the fixtures can be found
// when the source tree has moved.
std::filesystem::path golden_dir() {
    if (const char* src = std::getenv("VEILMARK_SOURCE_DIR"))
        return std::filesystem::path(src) / "runtime/tests/exec/golden";
    return VEILMARK_GOLDEN_DIR;
}

// Returns null both for an unknown name and for a node that is not a constant. The pointer refers
// into the graph and is valid only while the graph lives.
const Tensor* constant_named(const Graph& g, const std::string& name) {
    auto id = g.find_node(name);
    if (!id) return nullptr;
    const auto* c = std::get_if<ConstantNode>(g.node(*id));
    return c ? &c->value : nullptr;
}

// A failed ASSERT leaves only this function, so the caller goes on to the next output.
void expect_same(const Tensor& got, const Tensor& want) {
    ASSERT_EQ(got.shape(), want.shape());
    ASSERT_EQ(got.dtype(), want.dtype());
    if (want.dtype() != DType::Float) {
        // Other element types are compared byte for byte, with no tolerance.
        ASSERT_EQ(0, std::memcmp(got.raw_bytes(), want.raw_bytes(), want.byte_size()));
        return;
    }
    const auto g = got.values<float>(), w = want.values<float>();
    for (std::size_t i = 0; i < w.size(); ++i) {
        // NaN compares false with everything, so an expected NaN would fail the tolerance check
        // below even when the result is right.
        if (std::isnan(w[i])) {
            ASSERT_TRUE(std::isnan(g[i])) << "element " << i;
            continue;
        }
        // For an expected 2 the allowed error is 0.00021; the constant term covers values near
        // zero.
        ASSERT_LE(std::fabs(g[i] - w[i]), 1e-4f * std::fabs(w[i]) + 1e-5f)
            << "element " << i << ": " << g[i] << " vs " << w[i];
    }
}

TEST(Golden, EveryKernelMatchesPyTorch) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(golden_dir()))
        if (e.path().extension() == ".qmdl") files.push_back(e.path());
    // Directory iteration has no specified order; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no fixtures in " << golden_dir();
    ThreadPool pool(3);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto model = model::load_model_file(file);
        ASSERT_TRUE(model) << model::describe_model_load_error(model.error());
        const Graph& g = model->graph;
        std::vector<std::pair<NodeId, Tensor>> inputs;
        for (std::size_t k = 0; k < g.input_ids().size(); ++k) {
            const Tensor* t = constant_named(g, "golden_in_" + std::to_string(k));
            ASSERT_NE(t, nullptr);
            inputs.emplace_back(g.input_ids()[k], t->clone());
        }
        auto out = run_graph(g, inputs, g.output_ids(), pool);
        ASSERT_TRUE(out) << out.error();
        // Results follow the order of output_ids(), so position k pairs with golden_out_k.
        for (std::size_t k = 0; k < out->size(); ++k) {
            const Tensor* want = constant_named(g, "golden_out_" + std::to_string(k));
            ASSERT_NE(want, nullptr);
            SCOPED_TRACE("output " + std::to_string(k));
            expect_same((*out)[k], *want);
        }
    }
}

}  // namespace
}  // namespace veilmark::rt
