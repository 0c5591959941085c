// Changing the setting, as pwprompt-passwd does: checked before anyone is
// asked for a password, then replaced whole, keeping what was set up
// around it (a link to it; on Linux its owner, group and permissions).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pwprompt {

class SettingChange {
public:
    // Finds the file that is really replaced once, through folders and
    // links that no other user could change, and refuses, with
    // Failure "<place>: <why>", when one on the way could be
    // changed by another user, when its folder or the file cannot be
    // written by us, when what was set up around it could not be kept, or
    // when an existing file is not a setting. An empty file or a broken
    // one-line setting may be replaced: that is how it is mended.
    explicit SettingChange(const std::filesystem::path& named);
    ~SettingChange();
    SettingChange(const SettingChange&) = delete;
    SettingChange& operator=(const SettingChange&) = delete;

    // Replaces the file with one line holding the hash, atomically: either
    // the old file stays byte for byte, or the new one is complete on disk.
    // Throws when the path no longer leads to the file written, as when its
    // folder was moved meanwhile.
    // One change at a time, under a lock named "<file>.lock" beside it; a
    // run ended at any moment leaves the setting whole, and the next one
    // removes whatever the ended run left behind.
    void replace(const std::string& hash) const;

    // The file that is replaced, links followed.
    const std::filesystem::path& file() const { return file_; }
    // Who besides those trusted may write the file now, or read one kept
    // from others, as a line says it ("its group or others could write
    // it", "user <name> may write it through an access list", "user <name>
    // may read it through an access list"); the new one never lets them.
    const std::optional<std::string>& others_may_write() const { return others_may_write_; }
    // Whether what replace wrote is now the protected setting of the
    // program's own tree (the same file), which alone makes the records of
    // wrong answers kept for that tree moot: a scratch setting never does.
    bool wrote_protected_setting() const { return wrote_protected_setting_; }

private:
    // Where the platform can hold the folder open, so that every step goes
    // through it; each platform says what that is.
    struct Place;

    std::filesystem::path file_;
    std::unique_ptr<const Place> place_;
    std::optional<std::string> others_may_write_;
    mutable bool wrote_protected_setting_ = false;
};

// Why the content of an existing file shows it is no setting; nothing when
// it may be one, broken or empty as it may be. Any that pwprompt accepts
// may be one.
std::optional<std::string> not_a_setting(std::string_view content);

// Refuse to replace what is not a setting, with "<file>: is not a setting
// (<why>); left as it is": one that is no regular file, and one whose
// content is not_a_setting.
[[noreturn]] void refuse_irregular(const std::filesystem::path& file);
void refuse_unless_setting(const std::filesystem::path& file, std::string_view content);

// The folder that holds the file, "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file);

// The names of the lock and of the new content while it is written, beside
// the file: the file's name and these, fixed, so that they are known for
// ours and found after a run that was ended before it could remove them.
inline constexpr char lock_suffix[] = ".lock";
inline constexpr char new_suffix[] = ".new";
std::filesystem::path lock_beside(const std::filesystem::path& file);
std::filesystem::path new_beside(const std::filesystem::path& file);

}  // namespace pwprompt
