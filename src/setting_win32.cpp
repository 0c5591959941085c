#include "setting_change.hpp"
#include "setting_file.hpp"

#include <windows.h>

#include <array>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pwprompt {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(), path.u8string());
}

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why) {
    throw std::runtime_error(file.u8string() + ": " + why);
}

std::string message(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The file that links and junctions end at, so that they stay and their
// target is what changes; the name as given when nothing is there yet.
std::filesystem::path follow_links(const std::filesystem::path& named) {
    const DWORD attributes = GetFileAttributesW(named.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return named;
    }
    const Handle file(CreateFileW(named.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return named;
    }
    std::array<wchar_t, 32768> final_path{};
    const DWORD size = GetFinalPathNameByHandleW(file.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0 || size >= final_path.size()) {
        return named;
    }
    // Spelled as a person would, without the "\\?\" in front of a drive.
    const std::wstring spelled(final_path.data(), size);
    const bool drive = spelled.size() > 6 && spelled.compare(0, 4, L"\\\\?\\") == 0 && spelled[5] == L':';
    return std::filesystem::path(drive ? spelled.substr(4) : spelled);
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : L".";
}

// Returns 0 or the error of the step that failed; closes the handle.
DWORD fill_file(HANDLE file, const std::string& text) {
    DWORD error = 0;
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        error = GetLastError();
    } else if (written != text.size()) {
        error = ERROR_DISK_FULL;
    } else if (!FlushFileBuffers(file)) {
        error = GetLastError();
    }
    CloseHandle(file);
    return error;
}

// Opened for nobody else and deleted when closed, which the system does
// for a process however it ends: no lock file ever outlives its run.
HANDLE take_lock(const std::filesystem::path& path) {
    for (;;) {
        HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (lock != INVALID_HANDLE_VALUE) {
            return lock;
        }
        const DWORD error = GetLastError();
        // Held, or being deleted by the run that just let go of it.
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
            fail(path, error);
        }
        Sleep(20);
    }
}

}  // namespace

SettingChange::SettingChange(const std::filesystem::path& named) : file_(follow_links(named)) {
    const DWORD attributes = GetFileAttributesW(file_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            refuse(file_, "its folder cannot be written: " + message(error));
        }
        const DWORD folder = GetFileAttributesW(folder_of(file_).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            refuse(file_, "its folder cannot be written: " + message(GetLastError()));
        }
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refuse(file_, "is not a setting (not a regular file); left as it is");
    }
    const Handle file(CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        refuse(file_, "cannot be written: " + message(GetLastError()));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        refuse(file_, "is not a setting (not a regular file); left as it is");
    }
    if (const char* why = not_a_setting(read_setting_file(file_, max_replaced_bytes))) {
        refuse(file_, std::string("is not a setting (") + why + "); left as it is");
    }
}

void SettingChange::replace(const std::string& hash) const {
    const Handle lock(take_lock(lock_beside(file_)));
    const std::filesystem::path temporary = new_beside(file_);
    // What a run ended before it could clean up left behind.
    if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        fail(temporary, GetLastError());
    }
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(folder_of(file_), GetLastError());
    }
    DWORD error = fill_file(file, hash + "\n");
    // Replacing, unlike moving over, keeps the old file's attributes and
    // security descriptor, so who may read the setting stays as set up.
    const bool existed = GetFileAttributesW(file_.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (error == 0 && existed &&
        !ReplaceFileW(file_.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        error = GetLastError();
    }
    if (error == 0 && !existed && !MoveFileExW(temporary.c_str(), file_.c_str(), MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        fail(file_, error);
    }
}

}  // namespace pwprompt
