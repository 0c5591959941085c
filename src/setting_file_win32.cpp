#include "setting_file.hpp"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "failure.hpp"
#include "handle_win32.hpp"

namespace pwprompt {
namespace {

// In the words the POSIX build uses for the same failures.
std::string describe(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return std::strerror(EACCES);
    default:
        return "cannot be opened (Windows error " + std::to_string(error) + ")";
    }
}

}  // namespace

std::string read_setting_file(const std::filesystem::path& path) {
    // Backup semantics let a folder be opened, so that it is named as one.
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        fail(path, describe(GetLastError()));
    }
    // Pipes, consoles and devices such as NUL could block or never end.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        fail(path, "is not a regular file");
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) {
        fail(path, describe(GetLastError()));
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        fail(path, "is a directory");
    }
    std::string bytes(max_setting_bytes + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
            fail(path, "cannot be read");
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace pwprompt
