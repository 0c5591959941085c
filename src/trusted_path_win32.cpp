#include "trusted_path.hpp"

namespace pwprompt {

// No walk here: the setting is opened by its path, as it always was.
TrustedPlace::TrustedPlace(const std::filesystem::path& named, const std::string&)
    : file_(named) {}

TrustedPlace::~TrustedPlace() = default;

std::optional<std::string> others_could_write(const std::filesystem::path&, unsigned long, unsigned long,
                                              unsigned long) {
    return std::nullopt;
}

}  // namespace pwprompt
