#pragma once
// A clipboard kept in one PNG file, for the command-line tool: a paste decodes the file, a copy
// replaces it. Without a file the clipboard is unavailable, as on a system that has none.

#include <optional>
#include <string>

#include "app/commands/platform.h"

namespace veilmark::cmd {

// What open() answers when no file was given.
inline constexpr const char* kNoClipboardText =
    "The selected clipboard is not supported with the current system configuration.";

class FileClipboard final : public app::ClipboardService {
  public:
    explicit FileClipboard(std::optional<std::string> path) : path_(std::move(path)) {}
    std::expected<std::unique_ptr<app::ClipboardConnection>, std::string> open() override;

  private:
    std::optional<std::string> path_;
};

}  // namespace veilmark::cmd
