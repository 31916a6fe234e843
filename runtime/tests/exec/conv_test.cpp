#include "runtime/ops/conv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/tests/exec/random_values.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

TEST(Conv, TiledKernelAgreesWithReference) {
  struct Case {
    const char* name;
    Conv2dParams p;
    ActKind act;
  };
  auto make = [](std::size_t n, std::size_t c, std::size_t h, std::size_t w, std::size_t oc, std::size_t k,
                 std::size_t groups, std::size_t stride, std::size_t dil, std::size_t pad) {
    Conv2dParams p;
    p.batch = n;
    p.in_c = c;
    p.in_h = h;
    p.in_w = w;
    p.out_c = oc;
    p.k_h = p.k_w = k;
    p.groups = groups;
    p.stride_h = p.stride_w = stride;
    p.dil_h = p.dil_w = dil;
    p.pad_top = p.pad_left = pad;
    p.out_h = (h + 2 * pad - ((k - 1) * dil + 1)) / stride + 1;
    p.out_w = (w + 2 * pad - ((k - 1) * dil + 1)) / stride + 1;
    return p;
  };
  const Case kCases[] = {
      {"3x3 same", make(2, 3, 17, 23, 8, 3, 1, 1, 1, 1), ActKind::Relu},
      {"pointwise", make(1, 16, 9, 9, 5, 1, 1, 1, 1, 0), ActKind::None},
      {"strided dilated", make(1, 4, 20, 31, 6, 3, 1, 2, 2, 2), ActKind::Sigmoid},
      {"grouped", make(1, 8, 11, 11, 4, 3, 2, 1, 1, 1), ActKind::None},
      {"depthwise", make(1, 6, 12, 10, 6, 5, 6, 2, 1, 2), ActKind::Relu},
      {"wide tiles", make(1, 2, 40, 300, 3, 3, 1, 1, 1, 1), ActKind::None},
  };
  ThreadPool pool(4);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Conv2dParams& p = c.p;
    const auto x = random_values(p.batch * p.in_c * p.in_h * p.in_w, 1);
    const auto w = random_values(p.out_c * (p.in_c / p.groups) * p.k_h * p.k_w, 2);
    const auto b = random_values(p.out_c, 3);
    std::vector<float> want(p.batch * p.out_c * p.out_h * p.out_w), got(want.size());
    conv2d_reference(x.data(), w.data(), b.data(), want.data(), p, {c.act});
    conv2d(x.data(), w.data(), b.data(), got.data(), p, {c.act}, &pool);
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << i;
  }
}

}  // namespace
}  // namespace veilmark::rt::ops
