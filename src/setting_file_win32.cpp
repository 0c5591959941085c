#include "setting_file.hpp"

#include <windows.h>

#include "access_check_win32.hpp"
#include "failure.hpp"
#include "file_read_win32.hpp"
#include "handle_win32.hpp"

namespace pwprompt {

std::string read_up_to(HANDLE file, const std::filesystem::path& shown, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
            fail_system(shown, GetLastError());
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

// Failures in the system's own words, in the user's language.
std::string read_setting_file(const std::filesystem::path& path) {
    // Backup semantics let a folder be opened, so that it is named as one.
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (missing) {
            fail(path, system_text(error) + missing_setting_hint);
        }
        fail_system(path, error);
    }
    // Pipes, consoles and devices such as NUL could block or never end.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        fail(path, "is not a regular file");
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) {
        fail_system(path, GetLastError());
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        fail(path, "is a directory");
    }
    check_setting_access(file.get(), path);
    return read_up_to(file.get(), path, max_setting_bytes + 1);
}

}  // namespace pwprompt
