#pragma once
// Where the OCR models are looked for, and whether OCR can work at all.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veilmark::app {

inline constexpr const char* kDetectionModelFile = "text-detection.qmdl";
inline constexpr const char* kRecognitionModelFile = "text-recognition.qmdl";
inline constexpr const char* kModelsEnvVar = "VEILMARK_OCR_MODELS";

// The process environment as the command layer sees it; the tests fake it.
class Environment {
  public:
    virtual ~Environment() = default;
    // The raw bytes of a variable, or none when it is unset.
    virtual std::optional<std::string> var(const char* name) const = 0;
    // The home directory of the user's account entry, or none.
    virtual std::optional<std::string> account_home() const = 0;
};

class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> var(const char* name) const override;
    std::optional<std::string> account_home() const override;
};

// Maps a relative resource path ("assets/models") to an existing path, or none.
using ResourceResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the file system reports metadata for the path, following symbolic links; a
// directory counts, any failure does not.
bool path_exists(const std::filesystem::path& path);

// The user cache directory by the XDG rule: XDG_CACHE_HOME when absolute, else the home
// directory's ".cache", else ".".
std::filesystem::path user_cache_dir(const Environment& env);

// The model directory: the resource "assets/models" when it holds the detection model, else
// VEILMARK_OCR_MODELS as given, else the cache's "veilmark/models". Never fails.
std::filesystem::path locate_ocr_models(const ResourceResolver& resolve, const Environment& env);

// Both model files exist in the located directory. Nothing is loaded.
bool ocr_ready(const ResourceResolver& resolve, const Environment& env);

}  // namespace veilmark::app
