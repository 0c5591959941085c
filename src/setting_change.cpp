/*
 * Judges from content already read whether a file may be overwritten as a setting, and composes
 * the paths used beside it during a change. Both refusals end in one helper that throws, so a
 * caller that gets control back may go on. Nothing here touches the disk.
 */
#include "setting_change.hpp"

#include "failure.hpp"
#include "phc.hpp"
#include "setting_file.hpp"

namespace pwprompt {
namespace {

[[noreturn]] void refuse_as_no_setting(const std::filesystem::path& file, const std::string& why) {
    fail(file, "is not a setting (" + why + "); left as it is");
}

}  // namespace

std::optional<std::string> not_a_setting(std::string_view content) {
    if (content.size() > max_setting_bytes) {
        return "larger than " + std::to_string(max_setting_bytes) + " bytes";
    }
    int lines = 0;
    bool blank = true;
    for (const char c : content) {
        // A line counts when its newline comes, if anything non-blank preceded it: "a\n\nb" adds
        // 1, then 0, and the unterminated tail adds 1 after the loop, making 2.
        if (c == '\n') {
            lines += blank ? 0 : 1;
            blank = true;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
            blank = false;
        }
    }
    lines += blank ? 0 : 1;
    if (lines > 1) {
        return "more than one non-blank line";
    }
    // Any other one-line file, a host name or a single key, is no broken
    // setting but some other program's.
    content = phc::without_byte_order_mark(content);
    const std::size_t start = content.find_first_not_of(" \t\r\v\f\n");
    // Wholly blank content gives npos and passes; a cut-off "$arg" yields a shorter piece and is
    // refused.
    if (start != std::string_view::npos && content.substr(start, 7) != "$argon2") {
        return "its line does not begin with $argon2";
    }
    return std::nullopt;
}

void refuse_irregular(const std::filesystem::path& file) { refuse_as_no_setting(file, "not a regular file"); }

void refuse_unless_setting(const std::filesystem::path& file, std::string_view content) {
    if (const auto why = not_a_setting(content)) {
        refuse_as_no_setting(file, *why);
    }
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::filesystem::path lock_beside(const std::filesystem::path& file) {
    // Appended to the whole name, extension included: "hash.txt" becomes "hash.txt.lock", still
    // without a folder.
    return file.parent_path() / (file.filename().native() + std::filesystem::path(lock_suffix).native());
}

std::filesystem::path new_beside(const std::filesystem::path& file) {
    return file.parent_path() / (file.filename().native() + std::filesystem::path(new_suffix).native());
}

}  // namespace pwprompt
