#include "setting_change.hpp"

namespace pwprompt {

const char* not_a_setting(std::string_view content) {
    if (content.size() > max_replaced_bytes) {
        return "larger than 4096 bytes";
    }
    int lines = 0;
    bool blank = true;
    for (const char c : content) {
        if (c == '\n') {
            lines += blank ? 0 : 1;
            blank = true;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
            blank = false;
        }
    }
    lines += blank ? 0 : 1;
    return lines > 1 ? "more than one non-blank line" : nullptr;
}

std::filesystem::path lock_beside(const std::filesystem::path& file) {
    return file.parent_path() / (file.filename().native() + std::filesystem::path(".lock").native());
}

std::filesystem::path new_beside(const std::filesystem::path& file) {
    return file.parent_path() / (file.filename().native() + std::filesystem::path(".new").native());
}

}  // namespace pwprompt
