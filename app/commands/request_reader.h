#pragma once
// One request of the page's protocol read from its JSON text, the same way for the desktop
// bridge and the command-line tool. What no page sends and what would cost far more than a
// request is worth is refused before it is built: text over a size limit, nesting over a depth
// limit (the value is never built that deep, so nothing that walks it can run out of stack)
// and numbers beyond the range of a 64-bit float. No error text quotes the request: it may
// carry the secrets the user is redacting.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "app/commands/json.h"

namespace veilmark::app {

// The largest request read, in bytes of its JSON text. The page's largest requests are a region
// list (a few hundred bytes a region) and the session mapping it saves; no request carries
// image data, which reaches the native side as a path or through the clipboard. 16 MiB holds
// tens of thousands of regions and keeps what a hostile request can cost in memory bounded.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{16} << 20;
// The deepest nesting read. A region list, the deepest request the page sends, nests five
// levels down from the request itself.
inline constexpr std::size_t kMaxRequestDepth = 64;

struct Request {
    std::string command;
    RequestJson args;  // as sent, so possibly not an object; an empty object when left out
};

// The refusal of a request over kMaxRequestBytes, for a reader that stops before it has all of
// its text.
std::string oversize_request_text();

// Any JSON value within the limits above, or the refusal: oversize_request_text(), or a text
// that begins "Malformed request: " and says what was wrong and where.
std::expected<RequestJson, std::string> read_request_json(std::string_view text);

// {"cmd": NAME, "args": VALUE}, "args" left out meaning no arguments.
std::expected<Request, std::string> read_request(std::string_view text);

}  // namespace veilmark::app
