#include "app/commands/request_reader.h"

#include <utility>
#include <vector>

namespace veilmark::app {
namespace {

static_assert(kMaxRequestBytes % (std::size_t{1} << 20) == 0, "the limit is named in MiB");

// The parser's exception id for a number it cannot hold in a 64-bit float.
constexpr int kNumberOverflow = 406;

std::string malformed(std::string_view why) {
    return "Malformed request: " + std::string(why);
}

std::string at_byte(std::string_view what, std::size_t position) {
    return malformed(std::string(what) + " (at byte " + std::to_string(position) + ")");
}

// Builds the value as the parser reads it, and stops the parse at the first container that
// would nest deeper than the limit. Only the containers still open are held, so the builder's
// own memory is bounded by the depth limit too.
class BoundedBuilder {
  public:
    explicit BoundedBuilder(RequestJson& root) : root_(root) {}

    bool null() { return place(RequestJson(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(RequestJson(value)) != nullptr; }
    bool number_integer(RequestJson::number_integer_t value) {
        return place(RequestJson(value)) != nullptr;
    }
    bool number_unsigned(RequestJson::number_unsigned_t value) {
        return place(RequestJson(value)) != nullptr;
    }
    bool number_float(RequestJson::number_float_t value, const RequestJson::string_t&) {
        return place(RequestJson(value)) != nullptr;
    }
    bool string(RequestJson::string_t& value) {
        return place(RequestJson(std::move(value))) != nullptr;
    }
    // JSON text has no binary values; the parser never reports one.
    bool binary(RequestJson::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(RequestJson::object()); }
    bool key(RequestJson::string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(RequestJson::array()); }
    bool end_array() { return close(); }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& error) {
        // The parser's own message quotes the text it read, which may be a secret.
        error_ = error.id == kNumberOverflow
                     ? at_byte("a number beyond the range of a 64-bit float", position)
                     : at_byte("not valid JSON", position);
        return false;
    }

    // Set when the parse stopped early.
    const std::string& error() const { return error_; }

  private:
    // Puts a value where the parse stands: the root, the next element of the open array, or
    // the open object's member under the last key (a repeated key keeps its last value).
    RequestJson* place(RequestJson value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        RequestJson& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        RequestJson& member = parent[key_];
        member = std::move(value);
        return &member;
    }

    bool open(RequestJson container) {
        if (open_.size() >= kMaxRequestDepth) {
            error_ =
                malformed("nested deeper than " + std::to_string(kMaxRequestDepth) + " levels");
            return false;
        }
        // Only the innermost open container grows, so pointers to the open ones stay valid.
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    RequestJson& root_;
    std::vector<RequestJson*> open_;
    std::string key_;
    std::string error_;
};

}  // namespace

std::string oversize_request_text() {
    return "Request too large: more than " + std::to_string(kMaxRequestBytes >> 20) + " MiB";
}

std::expected<RequestJson, std::string> read_request_json(std::string_view text) {
    if (text.size() > kMaxRequestBytes) return std::unexpected(oversize_request_text());
    RequestJson value;
    BoundedBuilder builder(value);
    if (!RequestJson::sax_parse(text.begin(), text.end(), &builder)) {
        std::string error = builder.error();
        return std::unexpected(error.empty() ? malformed("not valid JSON") : std::move(error));
    }
    return value;
}

std::expected<Request, std::string> read_request(std::string_view text) {
    auto value = read_request_json(text);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_object()) return std::unexpected(malformed("not a JSON object"));
    const auto cmd = value->find("cmd");
    if (cmd == value->end() || !cmd->is_string()) {
        return std::unexpected(malformed("no \"cmd\" string"));
    }
    Request request;
    request.command = std::move(cmd->get_ref<std::string&>());
    const auto args = value->find("args");
    request.args = args == value->end() ? RequestJson::object() : std::move(*args);
    return request;
}

}  // namespace veilmark::app
