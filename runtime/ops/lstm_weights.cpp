#include "runtime/ops/lstm_weights.h"

#include <algorithm>
#include <mutex>

#include "runtime/ops/lstm_step.h"

namespace veilmark::rt::ops {
namespace {

std::shared_ptr<const LstmWeights> pack(const Tensor& w, const Tensor& r, const Tensor* b,
                                        std::size_t hidden, std::size_t dirs) {
    const std::size_t H = hidden, g = 4 * H, inputs = w.shape()[2];
    const std::size_t blocks = lstm_blocks(H), G = blocks * kLstmBlockWidth, columns = dirs * G;
    auto packed = std::make_shared<LstmWeights>();
    std::vector<float> blocked(columns * inputs, 0.0f);
    const float* wsrc = w.data<float>();
    const float* bsrc = b ? b->data<float>() : nullptr;
    if (bsrc) packed->bias.assign(columns, 0.0f);
    for (std::size_t d = 0; d < dirs; ++d)
        for (std::size_t q = 0; q < g; ++q) {
            const std::size_t col = d * G + lstm_blocked_column(q, H);
            std::copy_n(wsrc + (d * g + q) * inputs, inputs, blocked.begin() + col * inputs);
            if (bsrc) packed->bias[col] = bsrc[d * 2 * g + q] + bsrc[d * 2 * g + g + q];
        }
    packed->input = pack_rhs(inputs, columns, MatrixRef{blocked.data(), inputs, true});
    const std::size_t per_direction = blocks * H * kLstmBlockWidth;
    packed->recurrent.resize(dirs * per_direction);
    for (std::size_t d = 0; d < dirs; ++d)
        pack_lstm_recurrent(r.data<float>() + d * g * H, H,
                            packed->recurrent.data() + d * per_direction);
    return packed;
}

// A cached packing is the right one exactly when every operand is the same stretch of the
// same model buffer: the weak reference keeps the buffer's identity unique while the entry
// exists, and a buffer's bytes never change once shared.
struct Source {
    const void* data = nullptr;
    std::weak_ptr<const ByteBuffer> buffer;
    bool same_as(const Tensor* t) const {
        if (!t) return data == nullptr;
        const auto& live = t->borrowed_buffer();
        return data == t->raw_bytes() && !buffer.owner_before(live) && !live.owner_before(buffer);
    }
    bool alive() const { return data == nullptr || !buffer.expired(); }
};

Source source_of(const Tensor* t) {
    if (!t) return {};
    return {t->raw_bytes(), t->borrowed_buffer()};
}

struct Entry {
    Source w, r, b;
    std::size_t hidden, dirs;
    std::shared_ptr<const LstmWeights> packed;
};

// A few models' worth: the shipped recogniser has three LSTM weight sets.
constexpr std::size_t kMaxEntries = 8;

std::mutex g_mutex;
std::vector<Entry> g_entries;  // oldest first

}  // namespace

std::shared_ptr<const LstmWeights> lstm_weights(const Tensor& w, const Tensor& r, const Tensor* b,
                                                std::size_t hidden, std::size_t dirs) {
    const bool borrowed = w.is_borrowed() && r.is_borrowed() && (!b || b->is_borrowed());
    if (!borrowed) return pack(w, r, b, hidden, dirs);
    {
        // Packings of models that are gone are dropped at the next run of a loaded LSTM.
        std::lock_guard lock(g_mutex);
        std::erase_if(g_entries,
                      [](const Entry& e) { return !e.w.alive() || !e.r.alive() || !e.b.alive(); });
        for (const Entry& e : g_entries)
            if (e.hidden == hidden && e.dirs == dirs && e.w.same_as(&w) && e.r.same_as(&r) &&
                e.b.same_as(b))
                return e.packed;
    }
    // Packed outside the lock: threads reading other weights need not wait. Two threads that
    // meet the same new weights both pack them, and either entry serves later runs.
    auto packed = pack(w, r, b, hidden, dirs);
    std::lock_guard lock(g_mutex);
    if (g_entries.size() >= kMaxEntries) g_entries.erase(g_entries.begin());
    g_entries.push_back({source_of(&w), source_of(&r), source_of(b), hidden, dirs, packed});
    return packed;
}

}  // namespace veilmark::rt::ops
