#include "runtime/ops/conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "runtime/operator.h"
#include "runtime/ops/gemm.h"
#include "runtime/ops/layout.h"
#include "runtime/ops/nn.h"
#include "runtime/ops/pool.h"
#include "runtime/tests/exec/random_values.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

Conv2dParams conv_params(std::size_t n, std::size_t c, std::size_t h, std::size_t w, std::size_t oc,
                         std::size_t k, std::size_t groups, std::size_t stride, std::size_t dil,
                         std::size_t pad) {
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
}

// Every method and micro-kernel against the plain loop, on shapes that reach the edges of the
// tiles, of the vectors of output columns, of the blocks of output channels and of the 2x2
// output blocks.
TEST(Conv, EveryMethodAgreesWithReference) {
    struct Case {
        const char* name;
        Conv2dParams p;
        ActKind act;
    };
    const auto make = conv_params;
    const Case kCases[] = {
        {"3x3 same", make(2, 3, 17, 23, 8, 3, 1, 1, 1, 1), ActKind::Relu},
        {"pointwise", make(1, 16, 9, 9, 5, 1, 1, 1, 1, 0), ActKind::None},
        {"strided dilated", make(1, 4, 20, 31, 6, 3, 1, 2, 2, 2), ActKind::Sigmoid},
        {"grouped", make(1, 8, 11, 11, 4, 3, 2, 1, 1, 1), ActKind::None},
        {"depthwise", make(1, 6, 12, 10, 6, 5, 6, 2, 1, 2), ActKind::Relu},
        {"wide tiles", make(1, 2, 40, 300, 3, 3, 1, 1, 1, 1), ActKind::None},
        // Deeper than one 256-row block of packed operands, tiles ending inside an image row.
        {"deep kernel", make(2, 40, 20, 30, 7, 3, 1, 1, 1, 1), ActKind::Relu},
        {"deep strided", make(1, 30, 15, 17, 13, 3, 1, 2, 1, 0), ActKind::None},
        // One input channel: rows of 24 and 8 output columns plus a tail, 6 output channels
        // fill one block of 4 and part of the next.
        {"one channel", make(2, 1, 9, 61, 6, 3, 1, 1, 1, 1), ActKind::Relu},
        {"one channel strided", make(1, 1, 16, 83, 8, 3, 1, 2, 1, 1), ActKind::LeakyRelu},
        {"stride 3, dilation 2", make(1, 2, 19, 40, 5, 3, 1, 3, 2, 2), ActKind::None},
        {"padding wider than the kernel", make(1, 3, 5, 6, 4, 3, 1, 1, 1, 4), ActKind::Tanh},
        // 2x2 output blocks: odd heights and widths leave half blocks, and a row of 61 columns
        // takes several steps of blocks.
        {"odd sizes, many channels", make(2, 40, 7, 61, 37, 3, 1, 1, 1, 1), ActKind::Relu},
        {"padding 2, one output row per block", make(1, 9, 1, 35, 12, 3, 1, 1, 1, 2),
         ActKind::None},
    };
    ThreadPool pool(4);
    // Each micro-kernel has its own panel width, which the unfolded tiles are written for.
    for (GemmKernel kernel : {GemmKernel::Generic, GemmKernel::Avx2, GemmKernel::Avx512}) {
        if (!gemm_kernel_available(kernel)) continue;
        select_gemm_kernel(kernel);
        for (const Case& c : kCases)
            for (ConvMethod method :
                 {ConvMethod::Unfold, ConvMethod::Direct, ConvMethod::Winograd}) {
                SCOPED_TRACE(testing::Message() << c.name << ", kernel " << static_cast<int>(kernel)
                                                << ", method " << static_cast<int>(method));
                const Conv2dParams& p = c.p;
                const auto x = random_values(p.batch * p.in_c * p.in_h * p.in_w, 1);
                const auto w = random_values(p.out_c * (p.in_c / p.groups) * p.k_h * p.k_w, 2);
                const auto b = random_values(p.out_c, 3);
                std::vector<float> want(p.batch * p.out_c * p.out_h * p.out_w), got(want.size());
                conv2d_reference(x.data(), w.data(), b.data(), want.data(), p, {c.act, 0.1f});
                conv2d(x.data(), w.data(), b.data(), got.data(), p, {c.act, 0.1f}, &pool, method);
                for (std::size_t i = 0; i < want.size(); ++i)
                    ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << i;
            }
    }
    select_gemm_kernel(GemmKernel::Best);
}

// Windows that tile the output (stride = kernel) are written a stretch of an input row at a
// time; image tiles of 1024 pixels start inside a row when the width does not divide it.
TEST(ConvTranspose, KernelTiledOutputMatchesTheDefinition) {
    struct Case {
        std::size_t in_c, out_c, in_h, in_w, k_h, k_w;
    };
    const Case kCases[] = {{3, 4, 30, 45, 2, 2}, {2, 3, 9, 37, 2, 3}, {5, 2, 40, 1, 1, 2}};
    ThreadPool pool(3);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.in_h << "x" << c.in_w << ", kernel " << c.k_h << "x" << c.k_w);
        Conv2dParams p;
        p.in_c = c.in_c;
        p.out_c = c.out_c;
        p.in_h = c.in_h;
        p.in_w = c.in_w;
        p.k_h = p.stride_h = c.k_h;
        p.k_w = p.stride_w = c.k_w;
        p.out_h = c.in_h * c.k_h;
        p.out_w = c.in_w * c.k_w;
        const auto x = random_values(c.in_c * c.in_h * c.in_w, 21);
        const auto w = random_values(c.in_c * c.out_c * c.k_h * c.k_w, 22);
        const auto b = random_values(c.out_c, 23);
        std::vector<float> got(c.out_c * p.out_h * p.out_w);
        conv_transpose2d(x.data(), w.data(), b.data(), got.data(), p, {ActKind::Relu}, &pool);
        for (std::size_t oc = 0; oc < c.out_c; ++oc)
            for (std::size_t iy = 0; iy < c.in_h; ++iy)
                for (std::size_t ix = 0; ix < c.in_w; ++ix)
                    for (std::size_t ky = 0; ky < c.k_h; ++ky)
                        for (std::size_t kx = 0; kx < c.k_w; ++kx) {
                            float v = b[oc];
                            for (std::size_t ic = 0; ic < c.in_c; ++ic)
                                v += x[(ic * c.in_h + iy) * c.in_w + ix] *
                                     w[((ic * c.out_c + oc) * c.k_h + ky) * c.k_w + kx];
                            const float want = v > 0.0f ? v : 0.0f;
                            const std::size_t at =
                                (oc * p.out_h + iy * c.k_h + ky) * p.out_w + ix * c.k_w + kx;
                            ASSERT_NEAR(got[at], want, 1e-5f)
                                << oc << "," << iy << "," << ix << "," << ky << "," << kx;
                        }
    }
}

// Feature maps joined along channels are copied in pieces shared by the pool; every piece
// must land at its own offset, also when a channel block is not a whole number of pieces.
TEST(Concat, LargeChannelBlocksLandInPlace) {
    const std::size_t n = 2, h = 150, w = 229, ca = 3, cb = 2;
    const auto a = random_values(n * ca * h * w, 31), b = random_values(n * cb * h * w, 32);
    const Tensor ta = *Tensor::from_values<float>({n, ca, h, w}, a);
    const Tensor tb = *Tensor::from_values<float>({n, cb, h, w}, b);
    const Tensor* in[] = {&ta, &tb};
    const Operator op(OperatorType::Concat, ConcatSettings{1});
    ThreadPool pool(3);
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
        KernelContext ctx;
        ctx.pool = p;
        auto out = concat_kernel(op, in, ctx);
        ASSERT_TRUE(out) << out.error();
        const auto y = (*out)[0].values<float>();
        ASSERT_EQ(y.size(), a.size() + b.size());
        const std::size_t plane = h * w;
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::equal(a.begin() + i * ca * plane, a.begin() + (i + 1) * ca * plane,
                                   y.begin() + i * (ca + cb) * plane));
            ASSERT_TRUE(std::equal(b.begin() + i * cb * plane, b.begin() + (i + 1) * cb * plane,
                                   y.begin() + (i * (ca + cb) + ca) * plane));
        }
    }
}

// Vector rows must keep the scalar order of maxima: a NaN anywhere in the window wins and of
// two equal zeros the earlier one stays, which the fixture plants on every few columns.
TEST(MaxPool, VectorRowsKeepTheScalarOrderOfMaxima) {
    struct Case {
        const char* name;
        std::size_t h, w, k_h, k_w, s_h, s_w;
    };
    const Case kCases[] = {
        {"2x2 stride 2, odd width with a tail", 6, 37, 2, 2, 2, 2},
        {"tall column window", 16, 21, 8, 1, 8, 1},
        {"3x3 stride 1", 7, 19, 3, 3, 1, 1},
        {"2x2 stride 2, narrower than a vector", 4, 6, 2, 2, 2, 2},
    };
    ThreadPool pool(3);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::size_t planes = 3, out_h = (c.h - c.k_h) / c.s_h + 1,
                          out_w = (c.w - c.k_w) / c.s_w + 1;
        auto x = random_values(planes * c.h * c.w, 7);
        for (std::size_t i = 0; i < x.size(); i += 5) x[i] = (i / 5) % 2 ? 0.0f : -0.0f;
        for (std::size_t i = 3; i < x.size(); i += 23)
            x[i] = std::numeric_limits<float>::quiet_NaN();
        const Tensor tx = *Tensor::from_values<float>({1, planes, c.h, c.w}, x);
        const Tensor* in[] = {&tx};
        const Operator op(
            OperatorType::MaxPool,
            MaxPoolSettings{{c.k_h, c.k_w}, Padding::explicit_pads({0, 0, 0, 0}), {c.s_h, c.s_w}});
        KernelContext ctx;
        ctx.pool = &pool;
        auto out = max_pool_kernel(op, in, ctx);
        ASSERT_TRUE(out) << out.error();
        const auto got = (*out)[0].values<float>();
        ASSERT_EQ(got.size(), planes * out_h * out_w);
        for (std::size_t pl = 0; pl < planes; ++pl)
            for (std::size_t oy = 0; oy < out_h; ++oy)
                for (std::size_t ox = 0; ox < out_w; ++ox) {
                    const float* win = x.data() + (pl * c.h + oy * c.s_h) * c.w + ox * c.s_w;
                    float m = win[0];
                    for (std::size_t ky = 0; ky < c.k_h; ++ky)
                        for (std::size_t kx = 0; kx < c.k_w; ++kx) {
                            const float v = win[ky * c.w + kx];
                            m = (v > m || std::isnan(v)) ? v : m;
                        }
                    const float g = got[(pl * out_h + oy) * out_w + ox];
                    if (std::isnan(m)) {
                        ASSERT_TRUE(std::isnan(g)) << pl << "," << oy << "," << ox;
                    } else {
                        ASSERT_EQ(std::memcmp(&g, &m, sizeof(float)), 0)
                            << pl << "," << oy << "," << ox << ": " << g << " vs " << m;
                    }
                }
    }
}

// The max of every window over the cells inside the plane, in row-major order, -infinity for a
// window wholly in the padding: the pooling's definition, one cell at a time.
std::vector<float> max_pool_by_definition(const std::vector<float>& x, std::size_t planes,
                                          const PoolShape& q) {
    std::vector<float> y(planes * q.out_h * q.out_w);
    for (std::size_t c = 0; c < planes; ++c)
        for (std::size_t oy = 0; oy < q.out_h; ++oy)
            for (std::size_t ox = 0; ox < q.out_w; ++ox) {
                float m = -std::numeric_limits<float>::infinity();
                for (std::size_t ky = 0; ky < q.k_h; ++ky)
                    for (std::size_t kx = 0; kx < q.k_w; ++kx) {
                        const std::ptrdiff_t iy = static_cast<std::ptrdiff_t>(oy * q.s_h + ky) -
                                                  static_cast<std::ptrdiff_t>(q.p_t);
                        const std::ptrdiff_t ix = static_cast<std::ptrdiff_t>(ox * q.s_w + kx) -
                                                  static_cast<std::ptrdiff_t>(q.p_l);
                        if (iy < 0 || ix < 0 || iy >= static_cast<std::ptrdiff_t>(q.in_h) ||
                            ix >= static_cast<std::ptrdiff_t>(q.in_w))
                            continue;
                        const float v = x[(c * q.in_h + static_cast<std::size_t>(iy)) * q.in_w +
                                          static_cast<std::size_t>(ix)];
                        m = (v > m || std::isnan(v)) ? v : m;
                    }
                y[(c * q.out_h + oy) * q.out_w + ox] = m;
            }
    return y;
}

PoolShape pool_of(const Shape& input, SizeList kernel, Padding padding, SizeList strides) {
    auto q = pool_shape("MaxPool", input, kernel, padding, strides);
    EXPECT_TRUE(q) << q.error();
    return q ? *q : PoolShape{};
}

// A single plane is split into bands of rows across threads; windows that reach into the
// padding (the detector's 2x1 and 1x3 maxima) or lie wholly inside it follow the definition.
TEST(MaxPool, PaddedWindowsOnOnePlaneFollowTheDefinition) {
    struct Case {
        const char* name;
        std::size_t h, w;
        SizeList kernel, pads, strides;
    };
    const Case kCases[] = {
        {"2x1, one row of padding on top", 301, 77, {2, 1}, {1, 0, 0, 0}, {1, 1}},
        {"1x3, one column each side", 150, 203, {1, 3}, {0, 1, 0, 1}, {1, 1}},
        {"3x3 stride 2, uneven padding", 97, 61, {3, 3}, {1, 2, 2, 1}, {2, 2}},
        {"windows wholly in the padding", 6, 9, {2, 2}, {3, 0, 0, 3}, {1, 1}},
    };
    ThreadPool pool(3);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto x = random_values(c.h * c.w, 11);
        for (std::size_t i = 5; i < x.size(); i += 97)
            x[i] = std::numeric_limits<float>::quiet_NaN();
        const Tensor tx = *Tensor::from_values<float>({1, 1, c.h, c.w}, x);
        const Tensor* in[] = {&tx};
        const Operator op(OperatorType::MaxPool,
                          MaxPoolSettings{c.kernel, Padding::explicit_pads(c.pads), c.strides});
        KernelContext ctx;
        ctx.pool = &pool;
        auto out = max_pool_kernel(op, in, ctx);
        ASSERT_TRUE(out) << out.error();
        const PoolShape q =
            pool_of(tx.shape(), c.kernel, Padding::explicit_pads(c.pads), c.strides);
        const auto want = max_pool_by_definition(x, 1, q);
        const auto got = (*out)[0].values<float>();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (std::isnan(want[i]))
                ASSERT_TRUE(std::isnan(got[i])) << i;
            else
                ASSERT_EQ(got[i], want[i]) << i;
        }
    }
}

// The pooled convolution computes each band of rows into a buffer and pools it there; it must
// give exactly what the same method's full convolution followed by the pool gives, for pools
// that tile, overlap, reach into padding or drop the last rows and columns.
TEST(Conv, PooledConvolutionEqualsConvolutionThenPool) {
    struct Case {
        const char* name;
        Conv2dParams p;
        SizeList kernel, pads, strides;
    };
    const auto make = conv_params;
    const Case kCases[] = {
        {"one channel, 2x2 stride 2",
         make(3, 1, 32, 101, 16, 3, 1, 1, 1, 1),
         {2, 2},
         {0, 0, 0, 0},
         {2, 2}},
        {"deep, 2x1 stride (2, 1)",
         make(2, 24, 8, 150, 40, 3, 1, 1, 1, 1),
         {2, 1},
         {0, 0, 0, 0},
         {2, 1}},
        {"3x3 stride 1, padded",
         make(1, 5, 23, 37, 7, 3, 1, 1, 1, 1),
         {3, 3},
         {1, 1, 1, 1},
         {1, 1}},
        {"odd rows and columns dropped",
         make(1, 3, 15, 29, 9, 3, 1, 1, 1, 0),
         {2, 2},
         {0, 0, 0, 0},
         {2, 2}},
        {"grouped, tall window",
         make(2, 8, 17, 20, 12, 3, 2, 1, 1, 1),
         {8, 1},
         {0, 0, 0, 0},
         {8, 1}},
        {"depthwise", make(1, 6, 12, 14, 6, 3, 6, 1, 1, 1), {2, 2}, {0, 1, 0, 1}, {2, 2}},
    };
    ThreadPool pool(3);
    for (const Case& c : kCases)
        for (ConvMethod method : {ConvMethod::Unfold, ConvMethod::Direct, ConvMethod::Winograd}) {
            SCOPED_TRACE(testing::Message() << c.name << ", method " << static_cast<int>(method));
            const Conv2dParams& p = c.p;
            const auto x = random_values(p.batch * p.in_c * p.in_h * p.in_w, 41);
            const auto w = random_values(p.out_c * (p.in_c / p.groups) * p.k_h * p.k_w, 42);
            const auto b = random_values(p.out_c, 43);
            const Activation relu{ActKind::Relu}, after{ActKind::Sigmoid};
            std::vector<float> full(p.batch * p.out_c * p.out_h * p.out_w);
            conv2d(x.data(), w.data(), b.data(), full.data(), p, relu, &pool, method);
            const PoolShape q = pool_of({p.batch, p.out_c, p.out_h, p.out_w}, c.kernel,
                                        Padding::explicit_pads(c.pads), c.strides);
            auto want = max_pool_by_definition(full, p.batch * p.out_c, q);
            for (float& v : want) v = activate(v, after);
            std::vector<float> got(want.size());
            conv2d_max_pool(x.data(), w.data(), b.data(), got.data(), p, relu, q, after, &pool,
                            method);
            for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
        }
}

}  // namespace
}  // namespace veilmark::rt::ops
