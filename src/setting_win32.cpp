#include "setting.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace pwprompt {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(), path.u8string());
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

}  // namespace

void replace_setting(const std::filesystem::path& path, const std::string& hash) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : L".";
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder / (L"." + path.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                              L"." + std::to_wstring(attempt));
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100)) {
            fail(folder, GetLastError());
        }
    }
    DWORD error = fill_file(file, hash + "\n");
    if (error == 0 &&
        !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        fail(path, error);
    }
}

}  // namespace pwprompt
