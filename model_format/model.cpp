/*
 * Loads a model from a path or from memory into a LoadedModel. Both entry points meet in
 * load_from_buffer, which decodes the container header, picks the model segment, verifies it, and
 * only then reads the tables, builds the graph and copies the metadata. That order matters: the
 * FlatBuffers accessors do no bounds checks of their own, so nothing may be read from the segment
 * before verification. The file buffer stays shared, because constants in the graph can borrow
 * from it.
 */
#include "model_format/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/file_descriptor.h"
#include "base/numeric.h"
#include "base/os_error.h"
#include "model_format/graph_loader.h"
#include "model_format/model_generated.h"
#include "model_format/registry.h"
#include "model_format/verifier.h"

namespace veilmark::model {
namespace {

constexpr std::uint32_t kContainerVersion = 2;
constexpr std::int32_t kSchemaVersion = 1;
// Four magic bytes, a 4-byte version and three 8-byte fields at 8, 16 and 24 end at byte 32;
// neither section may start before that.
constexpr std::uint64_t kHeaderSize = 32;
// The generated accessors load scalars in place, so the tables must sit at addresses that
// keep the verified in-segment alignment (8 is the widest scalar of the schema).
constexpr std::size_t kSegmentAlignment = 8;

ModelLoadError read_failed(std::string text) {
    return ReadFailed{std::move(text)};
}

// One whole-file read. Opening without blocking keeps a FIFO from hanging the caller; only
// regular files are read, and only up to the size cap.
std::expected<std::shared_ptr<const rt::ByteBuffer>, ModelLoadError> read_whole_file(
    const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(read_failed(os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_failed(os_error_text(errno)));
    // A directory opens without error in read-only mode, so it has to be told apart here.
    if (S_ISDIR(st.st_mode)) return std::unexpected(read_failed(os_error_text(EISDIR)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(read_failed("not a regular file"));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Checked before the allocation, so an oversized file costs no memory; a file of exactly the
    // cap is accepted.
    if (size > kMaxModelFileSize) return std::unexpected(read_failed("file is too large"));

    auto buffer = rt::ByteBuffer::allocate(static_cast<std::size_t>(size));
    if (!buffer) return std::unexpected(read_failed(os_error_text(ENOMEM)));
    std::size_t done = 0;
    // A single read may return fewer bytes than asked for, so the loop continues from where it
    // stopped and retries when a signal interrupts it. Bytes appended after the fstat are not
    // picked up.
    while (done < size) {
        const ssize_t got = ::read(fd.get(), buffer->mutable_data() + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_failed(os_error_text(errno)));
        }
        if (got == 0) break;  // the file shrank while being read: take what is there
        done += static_cast<std::size_t>(got);
    }
    // The buffer's size serves as the file length in the header and range checks, so it must match
    // the bytes really read and leave out the unfilled tail.
    if (done < size) {
        auto shorter = rt::ByteBuffer::allocate(done);
        if (!shorter) return std::unexpected(read_failed(os_error_text(ENOMEM)));
        std::memcpy(shorter->mutable_data(), buffer->data(), done);
        buffer = std::move(shorter);
    }
    return std::shared_ptr<const rt::ByteBuffer>(std::move(buffer));
}

// Copies the bytes because p need not be aligned for T. They are taken in host order, so the value
// is little-endian on a little-endian host.
template <class T>
T read_le(const std::byte* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// tensor_data_offset has a meaning only when has_tensor_data is set.
struct Container {
    std::uint64_t model_offset = 0;
    std::uint64_t model_length = 0;
    bool has_tensor_data = false;
    std::uint64_t tensor_data_offset = 0;
};

std::expected<Container, HeaderError> read_container(const rt::ByteBuffer& file) {
    const std::uint64_t len = file.size();
    const std::byte* p = file.data();
    if (len < 4) return std::unexpected(HeaderError::TooShort);
    // Without the magic the whole file is the model segment and there is no tensor section.
    if (std::memcmp(p, "QMDL", 4) != 0) return Container{0, len, false, 0};
    if (len < 8) return std::unexpected(HeaderError::TooShort);
    // The version is judged before the remaining fields are required, so a short file of another
    // version reports its version and not its length.
    if (read_le<std::uint32_t>(p + 4) != kContainerVersion)
        return std::unexpected(HeaderError::UnsupportedVersion);
    if (len < 16) return std::unexpected(HeaderError::TooShort);
    const auto model_offset = read_le<std::uint64_t>(p + 8);
    // An offset equal to the file length passes here, but then only a length of zero fits.
    if (model_offset < kHeaderSize || model_offset > len)
        return std::unexpected(HeaderError::InvalidOffset);
    // model_offset >= 32 here, so the fields at 16 and 24 lie inside the file.
    const auto model_length = read_le<std::uint64_t>(p + 16);
    // The checked addition stops a huge length from wrapping to a small end. In a 100-byte file
    // with offset 40, a length of 60 ends at 100 and passes, while 61 is refused.
    const auto model_end = checked_add(model_offset, model_length);
    if (!model_end || *model_end > len) return std::unexpected(HeaderError::InvalidLength);
    const auto tensor_data_offset = read_le<std::uint64_t>(p + 24);
    // A tensor section starting exactly at the end of the file is accepted and is simply empty.
    if (tensor_data_offset < kHeaderSize || tensor_data_offset > len)
        return std::unexpected(HeaderError::InvalidOffset);
    return Container{model_offset, model_length, true, tensor_data_offset};
}

std::optional<std::string> copy_string(const flatbuffers::String* s) {
    if (!s) return std::nullopt;
    return std::string(s->c_str(), s->size());
}

std::expected<LoadedModel, ModelLoadError> load_from_buffer(
    const OperatorRegistry& registry, std::shared_ptr<const rt::ByteBuffer> file) {
    auto container = read_container(*file);
    if (!container) return std::unexpected(ModelLoadError(InvalidHeader{container.error()}));

    // The segment is used in place when its start keeps the in-segment alignment; otherwise it
    // is copied once into aligned storage.
    const auto offset = static_cast<std::size_t>(container->model_offset);
    const auto length = static_cast<std::size_t>(container->model_length);
    // Keeps whichever buffer holds the segment alive: the file itself, or the aligned copy made
    // below.
    std::shared_ptr<const rt::ByteBuffer> segment_owner = file;
    std::span<const std::byte> segment_bytes = file->bytes().subspan(offset, length);
    // Offset 40 is used in place, while offset 44 leaves remainder 4 and leads to a copy. Only the
    // offset is tested, so the buffer itself must start at an aligned address.
    if (offset % kSegmentAlignment != 0) {
        auto copy = rt::ByteBuffer::allocate(length);
        if (!copy) return std::unexpected(read_failed(os_error_text(ENOMEM)));
        if (length > 0) std::memcpy(copy->mutable_data(), file->data() + offset, length);
        // The span has to be taken before the move, which leaves copy null.
        segment_bytes = copy->bytes();
        segment_owner = std::move(copy);
    }

    // Runs on the bytes the tables will be read from, so after a copy it is the copy that is
    // verified.
    if (auto verified = verify_model_buffer(segment_bytes); !verified)
        return std::unexpected(ModelLoadError(ParseFailed{std::move(verified.error())}));

    const auto* root = flatbuffers::GetRoot<fb::Model>(segment_bytes.data());
    if (root->schema_version() != kSchemaVersion)
        return std::unexpected(ModelLoadError(SchemaVersionUnsupported{}));

    GraphLoadContext ctx;
    ctx.registry = &registry;
    ctx.file = file;
    ctx.segment = segment_owner;
    ctx.has_tensor_data = container->has_tensor_data;
    ctx.tensor_data_offset = container->tensor_data_offset;
    ctx.optimize = true;
    LoadBudget budget;
    // Copies of misaligned constants may add up to at most the size of the file, over the main
    // graph and its branches together.
    budget.copy_bytes_left = file->size();

    auto graph = load_graph(*root->graph(), ctx, budget, nullptr);
    if (!graph) return std::unexpected(std::move(graph.error()));

    LoadedModel model{std::move(*graph), {}};
    // Without a metadata table the eight strings stay unset, which is not an error.
    if (const auto* metadata = root->metadata()) model.metadata = read_model_metadata(*metadata);
    return model;
}

}  // namespace

// The values are matched to the fields by position. The fields share one type, so a changed order
// in ModelMetadata would still compile and would swap strings silently.
ModelMetadata read_model_metadata(const fb::ModelMetadata& m) {
    return ModelMetadata{copy_string(m.onnx_hash()),       copy_string(m.description()),
                         copy_string(m.license()),         copy_string(m.commit()),
                         copy_string(m.code_repository()), copy_string(m.model_repository()),
                         copy_string(m.run_id()),          copy_string(m.run_url())};
}

std::expected<LoadedModel, ModelLoadError> load_model_bytes(
    std::shared_ptr<const rt::ByteBuffer> file) {
    // The registry lives on this stack frame and the loading context points to it, so it has to
    // last until the load returns.
    const OperatorRegistry registry = build_op_registry();
    if (!file) return std::unexpected(ModelLoadError(InvalidHeader{HeaderError::TooShort}));
    return load_from_buffer(registry, std::move(file));
}

std::expected<LoadedModel, ModelLoadError> load_model_file(const std::filesystem::path& path) {
    const OperatorRegistry registry = build_op_registry();
    auto file = read_whole_file(path);
    // A read error ends the load before any header check, so it is not mistaken for a malformed
    // model.
    if (!file) return std::unexpected(std::move(file.error()));
    return load_from_buffer(registry, std::move(*file));
}

}  // namespace veilmark::model
