/*
 * Checks how an operator's attribute table turns into the settings record of the loaded operator.
 * read_op builds and loads a model with one operator node and returns the operator or the error
 * text; expect_settings builds on it, checks the operator type and hands the settings record to a
 * function given by the test. Tables are passed around as MakeAttrs functions and not as finished
 * offsets, because an offset has meaning only in the builder that made it and each load uses a new
 * builder. The tests cover the registry, refused input, and the way absent, unknown and optional
 * fields are read.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model_format/registry.h"
#include "model_format/tests/fixtures.h"

namespace veilmark::model::testing {
namespace {

using rt::OperatorType;
using MakeAttrs = std::function<Offset<void>(FlatBufferBuilder&)>;

// Loads a one-operator model; the operator or the error text.
std::expected<std::shared_ptr<const rt::Operator>, std::string> read_op(OperatorType type,
                                                                        fb::OperatorAttrs tag,
                                                                        const MakeAttrs& make) {
    // The type is stored as one byte and the tag separately from the table, so a test can combine
    // an operator with a table that belongs to another.
    const Bytes buf = single_op_model(static_cast<std::uint8_t>(type), tag, make);
    auto loaded = load(buf);
    if (!loaded) return std::unexpected(describe_model_load_error(loaded.error()));
    // The single node has index 0 and therefore id 1. The returned shared pointer keeps the
    // operator alive after the loaded model is destroyed on return.
    return std::get<rt::OperatorNode>(*loaded->graph.node(1)).op;
}

// Gives a zero offset, so together with the tag NONE the node has no attribute table at all.
MakeAttrs none() {
    return [](FlatBufferBuilder&) { return Offset<void>(); };
}
template <class F>
MakeAttrs attrs(F f) {
    // Typed offsets of different tables have no common type, so only the raw position is kept. The
    // compiler can then no longer check the table against its tag, and each caller has to pass a
    // tag that fits what f builds.
    return [f](FlatBufferBuilder& b) { return Offset<void>(f(b).o); };
}
Offset<flatbuffers::Vector<std::uint32_t>> u32s(FlatBufferBuilder& b,
                                                std::vector<std::uint32_t> v) {
    // An empty list still writes a vector of length zero. That is not the same as passing 0 for
    // the field, which leaves it out, and several tests below depend on the difference.
    return b.CreateVector(v);
}

TEST(Registry, HoldsTheRegisteredCodesOnly) {
    const OperatorRegistry r = build_op_registry();
    // Codes 0 to 115 make 116, and the five gaps 95, 97, 98, 99 and 112 leave 111. The loop below
    // checks each code in that range, so a new registration has to change the count and the gap
    // list together.
    EXPECT_EQ(r.size(), 111u);
    // 116 and 255 lie beyond the last registered code and must give null just like the gaps.
    for (int code : {95, 97, 98, 99, 112, 116, 255})
        EXPECT_EQ(r.find(static_cast<std::uint8_t>(code)), nullptr) << code;
    for (int code = 0; code < 116; ++code) {
        const bool unregistered =
            code == 95 || code == 97 || code == 98 || code == 99 || code == 112;
        EXPECT_EQ(r.find(static_cast<std::uint8_t>(code)) != nullptr, !unregistered) << code;
    }
}

TEST(Readers, TypesWithoutAttributesIgnoreAnyTable) {
    auto gemm = attrs([](FlatBufferBuilder& b) { return fb::CreateGemmAttrs(b, 2.0f); });
    for (OperatorType t :
         {OperatorType::Abs, OperatorType::Add, OperatorType::Slice, OperatorType::Xor}) {
        // Both pairs have to be of the same type for the braced list to compile, which works
        // because none() and gemm are both a MakeAttrs.
        for (const auto& [tag, make] : {std::pair{fb::OperatorAttrs::NONE, none()},
                                        std::pair{fb::OperatorAttrs::GemmAttrs, gemm}}) {
            auto op = read_op(t, tag, make);
            ASSERT_TRUE(op.has_value()) << op.error();
            EXPECT_EQ((*op)->type(), t);
            // Finding the empty record also after a Gemm table was attached shows that the foreign
            // table left nothing behind.
            EXPECT_NE((*op)->settings_as<rt::NoSettings>(), nullptr);
        }
    }
}

TEST(Readers, RefuseMissingOrForeignTables) {
    struct Case {
        OperatorType type;
        fb::OperatorAttrs tag;
    };
    // A row with NONE has no table; the others carry a well-formed table of the wrong kind, and
    // both get the same message. ReduceSum reads ReduceMeanAttrs and InstanceNormalization reads
    // BatchNormalizationAttrs, so the softmax and layer normalization tables are foreign to them.
    const Case kCases[] = {
        {OperatorType::Conv, fb::OperatorAttrs::NONE},
        {OperatorType::Conv, fb::OperatorAttrs::GemmAttrs},
        {OperatorType::CastLike, fb::OperatorAttrs::NONE},
        {OperatorType::IsInf, fb::OperatorAttrs::NONE},
        {OperatorType::If, fb::OperatorAttrs::NONE},
        {OperatorType::ReduceSum, fb::OperatorAttrs::SoftmaxAttrs},
        {OperatorType::InstanceNormalization, fb::OperatorAttrs::LayerNormalizationAttrs},
    };
    auto gemm = attrs([](FlatBufferBuilder& b) { return fb::CreateGemmAttrs(b); });
    auto softmax = attrs([](FlatBufferBuilder& b) { return fb::CreateSoftmaxAttrs(b); });
    auto layer = attrs([](FlatBufferBuilder& b) { return fb::CreateLayerNormalizationAttrs(b); });
    for (const Case& c : kCases) {
        // The builder function is chosen by the tag, so that the stored table is really of the
        // kind the tag names. The last arm takes whatever is left, so a row with a new tag needs
        // an arm of its own.
        MakeAttrs make = c.tag == fb::OperatorAttrs::GemmAttrs      ? gemm
                         : c.tag == fb::OperatorAttrs::SoftmaxAttrs ? softmax
                         : c.tag == fb::OperatorAttrs::NONE         ? none()
                                                                    : layer;
        auto op = read_op(c.type, c.tag, make);
        // Has to stop the test when the operator was accepted, because error() must not be called
        // on a result that holds a value.
        ASSERT_FALSE(op.has_value()) << rt::operator_type_name(c.type);
        EXPECT_EQ(op.error(), "operator error: in node \"op\": attributes are missing");
    }
}

TEST(Readers, RefuseUndefinedEnumerations) {
    struct Case {
        OperatorType type;
        fb::OperatorAttrs tag;
        MakeAttrs make;
        std::string text;  // "ok" when accepted
    };
    // Builds the expected text from the attribute name alone, since these messages differ in
    // nothing else.
    const auto unknown = [](const char* attr) {
        return std::string("operator error: in node \"op\": error in attribute \"") + attr +
               "\": unknown value";
    };
    // The first row proves that a defined data type passes, so the refusals after it come from the
    // value and not from the table. The other rows cast a number with no accepted meaning into the
    // enumeration, and the message must name the attribute it was stored in. Gelu refuses its
    // value 2 with a message of its own.
    const Case kCases[] = {
        {OperatorType::Cast, fb::OperatorAttrs::CastAttrs,
         attrs([](FlatBufferBuilder& b) { return fb::CreateCastAttrs(b, fb::DataType::UInt8); }),
         "ok"},
        {OperatorType::Cast, fb::OperatorAttrs::CastAttrs, attrs([](FlatBufferBuilder& b) {
             return fb::CreateCastAttrs(b, static_cast<fb::DataType>(4));
         }),
         unknown("to")},
        {OperatorType::EyeLike, fb::OperatorAttrs::EyeLikeAttrs, attrs([](FlatBufferBuilder& b) {
             return fb::CreateEyeLikeAttrs(b, static_cast<fb::DataType>(4));
         }),
         unknown("dtype")},
        {OperatorType::QuantizeLinear, fb::OperatorAttrs::QuantizeLinearAttrs,
         attrs([](FlatBufferBuilder& b) {
             return fb::CreateQuantizeLinearAttrs(b, 0, static_cast<fb::DataType>(9));
         }),
         unknown("output_dtype")},
        {OperatorType::DepthToSpace, fb::OperatorAttrs::DepthToSpaceAttrs,
         attrs([](FlatBufferBuilder& b) {
             return fb::CreateDepthToSpaceAttrs(b, static_cast<fb::DepthToSpaceMode>(2));
         }),
         unknown("mode")},
        {OperatorType::Pad, fb::OperatorAttrs::PadAttrs, attrs([](FlatBufferBuilder& b) {
             return fb::CreatePadAttrs(b, static_cast<fb::PadMode>(2));
         }),
         unknown("mode")},
        {OperatorType::ScatterElements, fb::OperatorAttrs::ScatterElementsAttrs,
         attrs([](FlatBufferBuilder& b) {
             return fb::CreateScatterElementsAttrs(b, 0, static_cast<fb::ScatterReduction>(5));
         }),
         unknown("reduction")},
        {OperatorType::ScatterND, fb::OperatorAttrs::ScatterNDAttrs,
         attrs([](FlatBufferBuilder& b) {
             return fb::CreateScatterNDAttrs(b, static_cast<fb::ScatterReduction>(5));
         }),
         unknown("reduction")},
        {OperatorType::Gelu, fb::OperatorAttrs::GeluAttrs,
         attrs([](FlatBufferBuilder& b) { return fb::CreateGeluAttrs(b, 2); }),
         "operator error: in node \"op\": error in attribute \"approximate\": unsupported gelu "
         "approximation"},
    };
    for (const Case& c : kCases) {
        auto op = read_op(c.type, c.tag, c.make);
        // The error is read only when there is no operator, so a case that is wrongly accepted
        // shows up as "ok" in the failure message.
        EXPECT_EQ(op ? std::string("ok") : op.error(), c.text) << rt::operator_type_name(c.type);
    }
}

// Reads one operator and hands its settings record of type S to `check`.
template <class S>
void expect_settings(OperatorType type, fb::OperatorAttrs tag, const MakeAttrs& make,
                     const std::function<void(const S&)>& check) {
    // Callers have to name S themselves, because it cannot be deduced from a lambda passed as a
    // std::function.
    auto op = read_op(type, tag, make);
    // A failed ASSERT leaves only this function. The calling test goes on with its next case, and
    // the test is still marked as failed.
    ASSERT_TRUE(op.has_value()) << op.error();
    EXPECT_EQ((*op)->type(), type);
    const S* s = (*op)->template settings_as<S>();
    // check takes a reference, so a missing record has to end the function here. The pointer stays
    // valid during the call because op still owns the operator.
    ASSERT_NE(s, nullptr) << rt::operator_type_name(type);
    check(*s);
}

TEST(Readers, ConvPaddingAndStrides) {
    struct Case {
        const char* what;
        MakeAttrs make;
        rt::Padding padding;
        rt::SizeList strides, dilations;
    };
    // An absent strides or dilations field is filled in as {1, 1}, while a stored list is kept as
    // it is, even when it is empty or, like the dilation {3}, has one entry beside two strides.
    // The reader does not adjust list lengths to each other.
    const Case kCases[] = {
        {"empty table",
         attrs([](FlatBufferBuilder& b) { return fb::CreateConvAttrs(b); }),
         rt::Padding::same(),
         {1, 1},
         {1, 1}},
        {"empty strides stay empty",
         attrs([](FlatBufferBuilder& b) {
             // Strides are stored here with length zero, so the default {1, 1} must not take their
             // place; the dilations are absent and do get it.
             return fb::CreateConvAttrs(b, fb::AutoPad::Same, 0, 0, u32s(b, {}));
         }),
         rt::Padding::same(),
         {},
         {1, 1}},
        {"explicit pads",
         attrs([](FlatBufferBuilder& b) {
             return fb::CreateConvAttrs(b, fb::AutoPad::Explicit, u32s(b, {1, 2, 3, 4}), 2,
                                        u32s(b, {2, 2}), u32s(b, {3}));
         }),
         rt::Padding::explicit_pads({1, 2, 3, 4}),
         {2, 2},
         {3}},
        {"explicit without pads",
         attrs([](FlatBufferBuilder& b) { return fb::CreateConvAttrs(b, fb::AutoPad::Explicit); }),
         rt::Padding::explicit_pads({}),
         {1, 1},
         {1, 1}},
        {"undefined auto_pad",
         attrs([](FlatBufferBuilder& b) {
             // An undefined auto_pad is not refused. It is read as explicit padding without pads,
             // and the stored pad 5 is dropped.
             return fb::CreateConvAttrs(b, static_cast<fb::AutoPad>(7), u32s(b, {5}));
         }),
         rt::Padding::explicit_pads({}),
         {1, 1},
         {1, 1}},
    };
    for (const Case& c : kCases) {
        // Both operators read the same table, so each case runs for both and must give equal
        // settings.
        for (OperatorType t : {OperatorType::Conv, OperatorType::ConvInteger})
            expect_settings<rt::ConvSettings>(t, fb::OperatorAttrs::ConvAttrs, c.make,
                                              [&](const rt::ConvSettings& s) {
                                                  EXPECT_EQ(s.padding, c.padding) << c.what;
                                                  EXPECT_EQ(s.strides, c.strides) << c.what;
                                                  EXPECT_EQ(s.dilations, c.dilations) << c.what;
                                              });
    }
    expect_settings<rt::ConvTransposeSettings>(
        OperatorType::ConvTranspose, fb::OperatorAttrs::ConvTransposeAttrs,
        attrs([](FlatBufferBuilder& b) {
            // The vector has to be complete before the table builder below is opened. An empty
            // Conv table gives same padding, but here pads without an auto_pad field count as
            // explicit.
            auto pads = u32s(b, {1, 1});
            fb::ConvTransposeAttrsBuilder ct(b);  // auto_pad absent: explicit padding
            ct.add_pads(pads);
            return ct.Finish();
        }),
        [](const rt::ConvTransposeSettings& s) {
            EXPECT_EQ(s.padding, rt::Padding::explicit_pads({1, 1}));
            EXPECT_EQ(s.strides, (rt::SizeList{1, 1}));
        });
}

TEST(Readers, PoolStridesFollowTheKernel) {
    expect_settings<rt::MaxPoolSettings>(OperatorType::MaxPool, fb::OperatorAttrs::MaxPoolAttrs,
                                         attrs([](FlatBufferBuilder& b) {
                                             return fb::CreateMaxPoolAttrs(b, u32s(b, {3, 3, 3}));
                                         }),
                                         [](const rt::MaxPoolSettings& s) {
                                             EXPECT_EQ(s.kernel_size, (rt::SizeList{3, 3, 3}));
                                             // Absent strides are filled with as many ones as the
                                             // kernel has dimensions, three here, and not with the
                                             // fixed pair that Conv uses.
                                             EXPECT_EQ(s.strides, (rt::SizeList{1, 1, 1}));
                                             EXPECT_EQ(s.padding, rt::Padding::same());
                                         });
    expect_settings<rt::AveragePoolSettings>(
        OperatorType::AveragePool, fb::OperatorAttrs::AveragePoolAttrs,
        attrs([](FlatBufferBuilder& b) {
            // The strides are stored but empty, so they stay empty although the kernel has two
            // dimensions; only an absent field is filled from the kernel.
            return fb::CreateAveragePoolAttrs(b, u32s(b, {2, 2}), fb::AutoPad::Explicit,
                                              u32s(b, {0, 1}), u32s(b, {}), true);
        }),
        [](const rt::AveragePoolSettings& s) {
            EXPECT_EQ(s.strides, rt::SizeList{});
            EXPECT_EQ(s.padding, rt::Padding::explicit_pads({0, 1}));
            EXPECT_TRUE(s.count_include_pad);
        });
}

TEST(Readers, AbsentFieldsReadAsZero) {
    using T = OperatorType;
    using A = fb::OperatorAttrs;
    // Only passes the builder on to `create`. Despite its name it does not force an empty table:
    // the ArgMin check below uses it to store an axis of -1.
    auto empty = [](auto create) {
        return attrs([create](FlatBufferBuilder& b) { return create(b); });
    };
    // A missing alpha or beta is a factor of 0 and not 1. A writer that leaves the fields out gets
    // exactly that, so putting in a more usual default would change what such files mean.
    expect_settings<rt::GemmSettings>(T::Gemm, A::GemmAttrs,
                                      empty([](auto& b) { return fb::CreateGemmAttrs(b); }),
                                      [](const rt::GemmSettings& s) {
                                          EXPECT_EQ(s.alpha, 0.0f);
                                          EXPECT_EQ(s.beta, 0.0f);
                                          EXPECT_FALSE(s.transpose_a || s.transpose_b);
                                      });
    // LeakyRelu and Elu have tables of their own but share one settings record. Both arms of the
    // choice below give a MakeAttrs, so the conditional has a single type.
    for (auto [t, a] :
         {std::pair{T::LeakyRelu, A::LeakyReluAttrs}, std::pair{T::Elu, A::EluAttrs}}) {
        auto make = a == A::EluAttrs ? empty([](auto& b) { return fb::CreateEluAttrs(b); })
                                     : empty([](auto& b) { return fb::CreateLeakyReluAttrs(b); });
        expect_settings<rt::AlphaSettings>(
            t, a, make, [](const rt::AlphaSettings& s) { EXPECT_EQ(s.alpha, 0.0f); });
    }
    expect_settings<rt::HardSigmoidSettings>(
        T::HardSigmoid, A::HardSigmoidAttrs,
        empty([](auto& b) { return fb::CreateHardSigmoidAttrs(b); }),
        [](const rt::HardSigmoidSettings& s) { EXPECT_EQ(s.alpha + s.beta, 0.0f); });
    // Both operators take their epsilon from the batch normalization table; there is no fallback
    // to a small positive number.
    for (T t : {T::BatchNormalization, T::InstanceNormalization})
        expect_settings<rt::NormalizationSettings>(
            t, A::BatchNormalizationAttrs,
            empty([](auto& b) { return fb::CreateBatchNormalizationAttrs(b); }),
            [](const rt::NormalizationSettings& s) { EXPECT_EQ(s.epsilon, 0.0f); });
    expect_settings<rt::LayerNormalizationSettings>(
        T::LayerNormalization, A::LayerNormalizationAttrs,
        empty([](auto& b) { return fb::CreateLayerNormalizationAttrs(b); }),
        [](const rt::LayerNormalizationSettings& s) { EXPECT_EQ(s.epsilon, 0.0f); });
    struct AxisCase {
        T type;
        A tag;
        MakeAttrs make;
    };
    // Six operators end in the same axis record. LogSoftmax borrows the table of Softmax and
    // GatherElements that of Gather, so the tag does not always carry the operator's name.
    const AxisCase kAxisCases[] = {
        {T::Flatten, A::FlattenAttrs, empty([](auto& b) { return fb::CreateFlattenAttrs(b); })},
        {T::Softmax, A::SoftmaxAttrs, empty([](auto& b) { return fb::CreateSoftmaxAttrs(b); })},
        {T::LogSoftmax, A::SoftmaxAttrs, empty([](auto& b) { return fb::CreateSoftmaxAttrs(b); })},
        {T::OneHot, A::OneHotAttrs, empty([](auto& b) { return fb::CreateOneHotAttrs(b); })},
        {T::Gather, A::GatherAttrs, empty([](auto& b) { return fb::CreateGatherAttrs(b); })},
        {T::GatherElements, A::GatherAttrs,
         empty([](auto& b) { return fb::CreateGatherAttrs(b); })},
    };
    for (const AxisCase& c : kAxisCases)
        expect_settings<rt::AxisSettings>(c.type, c.tag, c.make,
                                          [](const rt::AxisSettings& s) { EXPECT_EQ(s.axis, 0); });
    expect_settings<rt::TopKSettings>(T::TopK, A::TopKAttrs,
                                      empty([](auto& b) { return fb::CreateTopKAttrs(b); }),
                                      [](const rt::TopKSettings& s) {
                                          EXPECT_EQ(s.axis, 0);
                                          // Absent flags are read as false, so a TopK without them
                                          // picks the smallest values, unsorted.
                                          EXPECT_FALSE(s.largest || s.sorted);
                                      });
    // ArgMin reads the ArgMax table. The negative axis is kept as it is and not turned into a
    // positive index, as the reader sees no tensor rank here.
    expect_settings<rt::ArgReduceSettings>(
        T::ArgMin, A::ArgMaxAttrs, empty([](auto& b) { return fb::CreateArgMaxAttrs(b, -1); }),
        [](const rt::ArgReduceSettings& s) {
            EXPECT_EQ(s.axis, -1);
            EXPECT_FALSE(s.keep_dims);
        });
    // Seven reductions share the ReduceMean table. Absent axes stay nullopt, so they can be told
    // from a list that is stored but empty.
    for (T t : {T::ReduceL2, T::ReduceMax, T::ReduceMean, T::ReduceMin, T::ReduceProd, T::ReduceSum,
                T::ReduceSumSquare})
        expect_settings<rt::ReduceSettings>(
            t, A::ReduceMeanAttrs, empty([](auto& b) { return fb::CreateReduceMeanAttrs(b); }),
            [](const rt::ReduceSettings& s) {
                EXPECT_FALSE(s.axes.has_value());
                EXPECT_FALSE(s.keep_dims);
            });
}

TEST(Readers, LenientMappings) {
    using T = OperatorType;
    using A = fb::OperatorAttrs;
    // In contrast to the enumerations refused above, undefined values of these attributes fall
    // back to a fixed choice: mode 5 to Nearest, coordinate mode 9 to HalfPixel and nearest mode 9
    // to RoundPreferFloor.
    expect_settings<rt::ResizeSettings>(
        T::Resize, A::ResizeAttrs, attrs([](FlatBufferBuilder& b) {
            return fb::CreateResizeAttrs(b, static_cast<fb::ResizeMode>(5),
                                         static_cast<fb::CoordTransformMode>(9),
                                         static_cast<fb::NearestMode>(9));
        }),
        [](const rt::ResizeSettings& s) {
            EXPECT_EQ(s.mode, rt::ResizeMode::Nearest);
            EXPECT_EQ(s.coord_mode, rt::CoordTransformMode::HalfPixel);
            EXPECT_EQ(s.nearest_mode, rt::NearestMode::RoundPreferFloor);
        });
    // An absent nearest mode gives Floor, while the undefined 9 above gives RoundPreferFloor. The
    // two cases have to be kept apart in the reader.
    expect_settings<rt::ResizeSettings>(
        T::Resize, A::ResizeAttrs,
        attrs([](FlatBufferBuilder& b) { return fb::CreateResizeAttrs(b); }),
        [](const rt::ResizeSettings& s) { EXPECT_EQ(s.nearest_mode, rt::NearestMode::Floor); });
    // The undefined direction 7 is read as Forward, and the fields stored beside it must still
    // come through unchanged.
    expect_settings<rt::GruSettings>(T::GRU, A::GRUAttrs, attrs([](FlatBufferBuilder& b) {
                                         return fb::CreateGRUAttrs(
                                             b, static_cast<fb::RNNDirection>(7), 64, true);
                                     }),
                                     [](const rt::GruSettings& s) {
                                         EXPECT_EQ(s.direction, rt::RnnDirection::Forward);
                                         EXPECT_EQ(s.hidden_size, 64u);
                                         EXPECT_TRUE(s.linear_before_reset);
                                     });
    // A defined direction is kept, which shows that the fallback does not swallow valid values.
    expect_settings<rt::LstmSettings>(
        T::LSTM, A::LSTMAttrs, attrs([](FlatBufferBuilder& b) {
            return fb::CreateLSTMAttrs(b, fb::RNNDirection::Bidirectional, 48);
        }),
        [](const rt::LstmSettings& s) { EXPECT_EQ(s.direction, rt::RnnDirection::Bidirectional); });
    // The undefined box order 3 falls back to TopLeftBottomRight.
    expect_settings<rt::NonMaxSuppressionSettings>(
        T::NonMaxSuppression, A::NonMaxSuppressionAttrs, attrs([](FlatBufferBuilder& b) {
            return fb::CreateNonMaxSuppressionAttrs(b, static_cast<fb::NMSBoxOrder>(3));
        }),
        [](const rt::NonMaxSuppressionSettings& s) {
            EXPECT_EQ(s.box_order, rt::NmsBoxOrder::TopLeftBottomRight);
        });
    // A stored 0 and an absent field both mean no reduction.
    for (bool force : {false, true})
        expect_settings<rt::ScatterNDSettings>(
            T::ScatterND, A::ScatterNDAttrs, attrs([force](FlatBufferBuilder& b) {
                // FlatBuffers normally leaves out a field that equals its default. Forcing
                // defaults makes the builder write it, so the two runs cover the stored and the
                // absent form.
                b.ForceDefaults(force);
                auto t = fb::CreateScatterNDAttrs(b, fb::ScatterReduction::NoReduction);
                // Switched off again before the node and the model are built in the same builder,
                // so that only this one table gets its default values written.
                b.ForceDefaults(false);
                return t;
            }),
            [](const rt::ScatterNDSettings& s) {
                EXPECT_EQ(s.reduction, rt::ScatterReduction::None);
            });
}

TEST(Readers, OptionalTablesAndValues) {
    using T = OperatorType;
    using A = fb::OperatorAttrs;
    auto gemm = attrs([](FlatBufferBuilder& b) { return fb::CreateGemmAttrs(b); });
    struct ShapeCase {
        A tag;
        MakeAttrs make;
        std::optional<std::int64_t> start, end;
    };
    // For Shape, a missing table, a foreign table and an empty table all mean that neither end is
    // limited. The last row stores a start of 0, which must come back as a value and not as
    // absent.
    const ShapeCase kShapeCases[] = {
        {A::NONE, none(), std::nullopt, std::nullopt},
        {A::GemmAttrs, gemm, std::nullopt, std::nullopt},
        {A::ShapeAttrs, attrs([](FlatBufferBuilder& b) { return fb::CreateShapeAttrs(b); }),
         std::nullopt, std::nullopt},
        {A::ShapeAttrs, attrs([](FlatBufferBuilder& b) { return fb::CreateShapeAttrs(b, 0, -1); }),
         0, -1},
    };
    for (const ShapeCase& c : kShapeCases)
        expect_settings<rt::ShapeSettings>(T::Shape, c.tag, c.make,
                                           [&](const rt::ShapeSettings& s) {
                                               EXPECT_EQ(s.start, c.start);
                                               EXPECT_EQ(s.end, c.end);
                                           });
    // Pad also does without its table and then uses Constant. A Pad table with an undefined mode
    // is refused, as an earlier test checks, so the leniency covers only the table and not its
    // content.
    for (auto [tag, make] : {std::pair{A::NONE, none()}, std::pair{A::GemmAttrs, gemm}})
        expect_settings<rt::PadSettings>(T::Pad, tag, make, [](const rt::PadSettings& s) {
            EXPECT_EQ(s.mode, rt::PadMode::Constant);
        });

    struct ScalarCase {
        MakeAttrs make;
        // Comparing variants compares the held type as well, so an integer 0 would not pass for a
        // float 0.
        std::variant<std::int32_t, float> value;
    };
    // Without a stored scalar the value is the integer 0. Otherwise the tag of the scalar decides
    // which type the variant holds.
    const ScalarCase kScalarCases[] = {
        {attrs([](FlatBufferBuilder& b) { return fb::CreateConstantOfShapeAttrs(b); }),
         std::int32_t{0}},
        {attrs([](FlatBufferBuilder& b) {
             return fb::CreateConstantOfShapeAttrs(b, fb::Scalar::FloatScalar,
                                                   fb::CreateFloatScalar(b, 0.5f).Union());
         }),
         0.5f},
        {attrs([](FlatBufferBuilder& b) {
             return fb::CreateConstantOfShapeAttrs(b, fb::Scalar::IntScalar,
                                                   fb::CreateIntScalar(b, -3).Union());
         }),
         std::int32_t{-3}},
    };
    for (const ScalarCase& c : kScalarCases)
        expect_settings<rt::ConstantOfShapeSettings>(
            T::ConstantOfShape, A::ConstantOfShapeAttrs, c.make,
            [&](const rt::ConstantOfShapeSettings& s) { EXPECT_EQ(s.value, c.value); });

    expect_settings<rt::SplitSettings>(T::Split, A::SplitAttrs, attrs([](FlatBufferBuilder& b) {
                                           return fb::CreateSplitAttrs(b, 1);
                                       }),
                                       [](const rt::SplitSettings& s) {
                                           EXPECT_EQ(s.axis, 1);
                                           // An absent output count stays nullopt and does not
                                           // turn into 0, unlike the plain numbers in
                                           // AbsentFieldsReadAsZero.
                                           EXPECT_FALSE(s.num_outputs.has_value());
                                       });
    // A stored empty permutation and an absent one are different results: the first is an empty
    // list, the second, checked next, is nullopt. Reading both alike would lose what the file
    // said.
    expect_settings<rt::TransposeSettings>(
        T::Transpose, A::TransposeAttrs,
        attrs([](FlatBufferBuilder& b) { return fb::CreateTransposeAttrs(b, u32s(b, {})); }),
        [](const rt::TransposeSettings& s) { EXPECT_EQ(s.perm, rt::SizeList{}); });
    expect_settings<rt::TransposeSettings>(
        T::Transpose, A::TransposeAttrs,
        attrs([](FlatBufferBuilder& b) { return fb::CreateTransposeAttrs(b); }),
        [](const rt::TransposeSettings& s) { EXPECT_FALSE(s.perm.has_value()); });
    expect_settings<rt::EinsumSettings>(
        T::Einsum, A::EinsumAttrs,
        attrs([](FlatBufferBuilder& b) { return fb::CreateEinsumAttrs(b); }),
        [](const rt::EinsumSettings& s) { EXPECT_EQ(s.equation, ""); });
    // Both fields are stored here. The data type is converted to the runtime's own enumeration, so
    // this is the accepted counterpart of the refused EyeLike type above.
    expect_settings<rt::EyeLikeSettings>(
        T::EyeLike, A::EyeLikeAttrs, attrs([](FlatBufferBuilder& b) {
            return fb::CreateEyeLikeAttrs(b, fb::DataType::Int8, 2);
        }),
        [](const rt::EyeLikeSettings& s) {
            EXPECT_EQ(s.dtype, rt::DType::Int8);
            EXPECT_EQ(s.k, 2);
        });
    // IsInf must have its table, since a missing one is refused above, but nothing from it is
    // kept. The check is empty because expect_settings has already confirmed the type and the
    // record.
    expect_settings<rt::NoSettings>(T::IsInf, A::IsInfAttrs, attrs([](FlatBufferBuilder& b) {
                                        return fb::CreateIsInfAttrs(b);
                                    }),
                                    [](const rt::NoSettings&) {});
}

}  // namespace
}  // namespace veilmark::model::testing
