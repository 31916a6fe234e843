/*
 * Exercises model loading from the outside: the tests build files in memory or on disk, load them,
 * and compare either the resulting graph and metadata or the exact error text. The in-memory tests
 * cover header bounds, schema version, segment alignment and metadata, while the ModelFile fixture
 * supplies a scratch directory for the cases that need real paths. Error texts are compared
 * literally, so rewording a message means updating the tables here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "model_format/tests/fixtures.h"

namespace veilmark::model::testing {
namespace {

// Builds a graph whose single value node is both input and output. Forcing defaults stores the
// version even when it is 0, which separates a stored 0 from the absent field tested in
// SchemaVersionAbsentIsRefused.
Bytes tiny_model(std::int32_t schema_version = 1) {
    FlatBufferBuilder fbb;
    fbb.ForceDefaults(true);
    auto n = value_node(fbb, "x");
    return model(fbb, graph(fbb, {n}, {0}, {0}), schema_version);
}

// Copies exactly size() bytes, so no terminating zero is added and "QMDL" gives a 4-byte file.
Bytes text_bytes(std::string_view s) {
    const auto* p = reinterpret_cast<const std::byte*>(s.data());
    return Bytes(p, p + s.size());
}

// Several rows are wrong in more than one way, and the expected text shows which check wins. The
// version 3 row has only 8 bytes, yet the version is reported rather than the length.
TEST(Container, HeaderChecksRunInOrder) {
    const Bytes valid = tiny_model();
    // A 32-byte header plus 8 bytes of body, so 40 is the last offset still inside or at the end
    // of the file.
    const std::uint64_t len = 32 + 8;
    struct Case {
        const char* what;
        Bytes file;
        std::string text;
    };
    // The raw_header arguments are version, model offset, model length, tensor data offset and
    // total size. A length of 9 at offset 32 ends at 41, past 40. In the overflow row the length
    // is 2^64 - 9, so adding 32 wraps to 23, which a plain comparison of the sum with 40 would
    // accept. An empty segment at offset 40 passes the header checks and fails only when the
    // parser reads its first 4 bytes. The bare 5-byte segment holds root offset 4, so the next
    // read covers [4, 8).
    const Case kCases[] = {
        {"empty", {}, "invalid header: header is too short"},
        {"3 bytes", text_bytes("QMD"), "invalid header: header is too short"},
        {"magic only", text_bytes("QMDL"), "invalid header: header is too short"},
        {"7 bytes", raw_header(2, 0, 0, 0, 7), "invalid header: header is too short"},
        {"version 3", raw_header(3, 32, 0, 32, 8), "invalid header: unsupported file version"},
        {"version 2, 15 bytes", raw_header(2, 32, 0, 32, 15),
         "invalid header: header is too short"},
        {"version 2, 16 bytes", raw_header(2, 32, 0, 32, 16),
         "invalid header: segment offset is invalid"},
        {"version 2, 31 bytes", raw_header(2, 32, 0, 32, 31),
         "invalid header: segment offset is invalid"},
        {"model offset 31", raw_header(2, 31, 0, 32, len),
         "invalid header: segment offset is invalid"},
        {"model offset past end", raw_header(2, len + 1, 0, 32, len),
         "invalid header: segment offset is invalid"},
        {"model length past end", raw_header(2, 32, 9, 32, len),
         "invalid header: segment length is invalid"},
        {"model end overflows", raw_header(2, 32, ~std::uint64_t{0} - 8, 32, len),
         "invalid header: segment length is invalid"},
        {"tensor data offset 31", raw_header(2, 32, 8, 31, len),
         "invalid header: segment offset is invalid"},
        {"tensor data offset past end", raw_header(2, 32, 8, len + 1, len),
         "invalid header: segment offset is invalid"},
        {"empty segment at end", raw_header(2, len, 0, 32, len),
         "parse error: Range [0, 4) is out of bounds.\n\n"},
        {"bare 2-byte segment", text_bytes("ab"), "invalid header: header is too short"},
        {"bare 5-byte segment", Bytes{std::byte{4}, {}, {}, {}, {}},
         "parse error: Range [4, 8) is out of bounds.\n\n"},
        {"schema version 0", tiny_model(0), "unsupported schema version"},
        {"schema version 2", tiny_model(2), "unsupported schema version"},
        {"bare valid model", valid, "ok"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
    // which row failed.
    for (const Case& c : kCases) EXPECT_EQ(load_text(c.file), c.text) << c.what;
}

// The boundary is inclusive: an offset equal to the file size means no tensor data, while one byte
// more is refused in the table above. The ASSERT first confirms that the built file really sits on
// that boundary.
TEST(Container, TensorDataOffsetAtEndOfFileIsAccepted) {
    Container c = container(tiny_model());
    ASSERT_EQ(c.tensor_data_offset, c.file.size());
    EXPECT_EQ(load_text(c.file), "ok");
}

TEST(Container, SchemaVersionAbsentIsRefused) {
    FlatBufferBuilder fbb;  // defaults are not stored, so version 0 leaves the field out
    EXPECT_EQ(load_text(model(fbb, graph(fbb, {}), 0)), "unsupported schema version");
}

TEST(Container, MisalignedSegmentLoadsTheSameGraph) {
    FlatBufferBuilder fbb;
    auto c = float_node(fbb, "w", {2}, {1.5f, -3.0f});
    const Bytes segment = model(fbb, graph(fbb, {c}));
    // Modulo 4 these offsets give 0, 1, 2, 0 and 1, so both aligned and misaligned starts are
    // covered.
    for (std::uint64_t offset : {32u, 33u, 34u, 36u, 37u}) {
        auto loaded = load(container(segment, {}, {offset, 0}).file);
        ASSERT_TRUE(loaded.has_value()) << offset;
        // Node 0 of the file has id 1 in the loaded graph. std::get throws if the node is not a
        // constant.
        const auto& node = std::get<rt::ConstantNode>(*loaded->graph.node(1));
        ASSERT_EQ(node.value.size(), 2u);
        EXPECT_EQ(node.value.values<float>()[1], -3.0f) << offset;
        // Floats need 4-byte alignment, so the values must be readable in place wherever the
        // segment started in the file.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node.value.raw_bytes()) % 4, 0u);
    }
}

TEST(Container, MetadataIsCopiedOrAbsent) {
    FlatBufferBuilder fbb;
    // A null argument leaves its field out of the table, which has to load as nullopt.
    auto meta = fb::CreateModelMetadataDirect(fbb, "abc", "", nullptr, nullptr, nullptr, nullptr,
                                              nullptr, "u");
    // The file bytes are a temporary that is gone after this statement, so the strings checked
    // below must not point into it.
    auto loaded = load(model(fbb, graph(fbb, {}), 1, meta));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->metadata.onnx_hash, "abc");
    EXPECT_EQ(loaded->metadata.description, "");
    EXPECT_EQ(loaded->metadata.license, std::nullopt);
    EXPECT_EQ(loaded->metadata.run_url, "u");

    FlatBufferBuilder plain;
    auto bare = load(model(plain, graph(plain, {})));
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->graph.node_count(), 0u);
    const ModelMetadata& m = bare->metadata;
    // Lists all the metadata strings so that a model without a metadata table is shown to set none
    // of them.
    for (const auto* s : {&m.onnx_hash, &m.description, &m.license, &m.commit, &m.code_repository,
                          &m.model_repository, &m.run_id, &m.run_url})
        EXPECT_FALSE(s->has_value());
}

// Gives each test its own directory, named from the process id and test name so that parallel runs
// do not collide. TearDown also runs after a failed ASSERT, since that only leaves the test body.
class ModelFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("veilmark-model-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ModelFile, ReadsFromDiskAndReportsPlatformErrors) {
    const auto good = dir_ / "m.qmdl";
    {
        const Bytes bytes = container(tiny_model()).file;
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the file is loaded.
        std::ofstream(good, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    auto loaded = load_model_file(good);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->graph.input_ids(), (std::vector<rt::NodeId>{1}));

    const auto huge = dir_ / "huge.qmdl";  // sparse: nothing is written, nothing may be read
    std::ofstream(huge).close();
    // One byte over the limit, the smallest size that has to be refused.
    std::filesystem::resize_file(huge, kMaxModelFileSize + 1);
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        std::string text;
    };
    // The numbers in the first two texts are the Linux errno values ENOENT and EISDIR. The device
    // row matters because reading /dev/zero never reaches an end.
    const Case kCases[] = {
        {dir_ / "missing.qmdl", "read error: No such file or directory (os error 2)"},
        {dir_, "read error: Is a directory (os error 21)"},
        {fifo, "read error: not a regular file"},  // must not wait for a writer
        {"/dev/zero", "read error: not a regular file"},
        {huge, "read error: file is too large"},
    };
    for (const Case& c : kCases) {
        auto r = load_model_file(c.path);
        // Must be an ASSERT, because calling error() on a result that holds a value is undefined.
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(describe_model_load_error(r.error()), c.text);
    }
}

}  // namespace
}  // namespace veilmark::model::testing
