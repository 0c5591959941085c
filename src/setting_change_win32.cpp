#include "setting_change.hpp"

#include <windows.h>

#include <string>

#include "access_check_win32.hpp"
#include "failure.hpp"
#include "file_read_win32.hpp"
#include "handle_win32.hpp"
#include "report.hpp"
#include "setting_file.hpp"
#include "text_win32.hpp"

namespace pwprompt {
namespace {

// The file that links and junctions end at, so that they stay and their
// target is what changes; the name as given when nothing is there yet.
std::filesystem::path follow_links(const std::filesystem::path& named) {
    const DWORD attributes = GetFileAttributesW(named.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return named;
    }
    const Handle file(CreateFileW(named.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() ? final_path_of(file.get()).value_or(named) : named;
}

// On disk, whole, when it returns; closed either way.
void fill_file(Handle file, const std::string& text, const std::filesystem::path& shown) {
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        fail_system(shown, GetLastError());
    }
    if (written != text.size()) {
        fail_system(shown, ERROR_DISK_FULL);
    }
    if (!FlushFileBuffers(file.get())) {
        fail_system(shown, GetLastError());
    }
}

// Notepad's "Unicode" is UTF-16 with a byte order mark; judged as the text
// it holds, such a setting is mended like any other broken one.
std::string as_text(const std::string& bytes) {
    const bool little = bytes.rfind("\xff\xfe", 0) == 0;
    if (!little && bytes.rfind("\xfe\xff", 0) != 0) {
        return bytes;
    }
    std::wstring wide;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        wide.push_back(static_cast<wchar_t>(little ? first | second << 8 : first << 8 | second));
    }
    return utf8_from_wide(wide);
}

// Set by the console's control handler, which runs on a thread of its own.
HANDLE cancelled = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    SetEvent(cancelled);
    return TRUE;
}

// Ctrl+C, Ctrl+Break and closing the window, while the lock is waited for,
// end the wait; once the change is under way they are held back, so that it
// is made whole or not at all. The system ends the process after a closed
// window's handler returns, and the setting is left whole then too.
class HeldInterruptions {
public:
    HeldInterruptions() {
        if (cancelled == nullptr) {
            cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
    ~HeldInterruptions() { SetConsoleCtrlHandler(on_console_event, FALSE); }
    HeldInterruptions(const HeldInterruptions&) = delete;
    HeldInterruptions& operator=(const HeldInterruptions&) = delete;
    // Waits that long; true when it was ended by an interruption.
    bool wait(DWORD milliseconds) const { return WaitForSingleObject(cancelled, milliseconds) == WAIT_OBJECT_0; }
};

// Opened for nobody else and deleted when closed, which the system does
// for a process however it ends: no lock file ever outlives its run.
Handle open_lock(const std::filesystem::path& path) {
    return Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// A lock that the run before has just let go of is still being deleted
// for a moment, and is denied to everyone meanwhile; denied for longer, it
// is the folder that may not be written.
constexpr int denied_tries = 25;
constexpr DWORD retry_milliseconds = 20;

// why is the system's text for the failure to make the lock.
[[noreturn]] void refuse_lock(const std::filesystem::path& file, const std::string& why) {
    const std::filesystem::path lock = lock_beside(file);
    const DWORD attributes = GetFileAttributesW(lock.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        fail(lock, "is a folder, where the lock of the setting must go; nothing was changed");
    }
    fail(file, "its folder cannot be written: " + why);
}

// Before anyone is asked: whether the lock can be made at all. Another run
// holding it shows that the folder can be written.
void check_lock(const std::filesystem::path& file) {
    for (int tries = 1;; ++tries) {
        if (open_lock(lock_beside(file)).valid()) {
            return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            return;
        }
        if (error != ERROR_ACCESS_DENIED || tries == denied_tries) {
            refuse_lock(file, system_text(error));
        }
        Sleep(retry_milliseconds);
    }
}

Handle take_lock(const std::filesystem::path& file, const HeldInterruptions& interruptions) {
    bool told = false;
    for (int denied = 0;;) {
        Handle lock = open_lock(lock_beside(file));
        if (lock.valid()) {
            return lock;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && ++denied < denied_tries) {
            // Being deleted by the run that just let go of it.
        } else if (error != ERROR_SHARING_VIOLATION) {
            refuse_lock(file, system_text(error));
        } else if (!told) {
            report("pwprompt-passwd",
                   utf8_of(file) + ": waiting for another change of this setting to end (Ctrl+C cancels)");
            told = true;
        }
        if (interruptions.wait(retry_milliseconds)) {
            fail(file, "cancelled while waiting for another change; nothing was changed");
        }
    }
}

}  // namespace

// The folder, judged and held open so that it keeps its name; each step
// names the file by its path.
struct SettingChange::Place {
    Handle folder;
};

SettingChange::~SettingChange() = default;

SettingChange::SettingChange(const std::filesystem::path& named) : file_(follow_links(named)) {
    const DWORD attributes = GetFileAttributesW(file_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            fail(file_, "its folder cannot be written: " + system_text(error));
        }
        const DWORD folder = GetFileAttributesW(folder_of(file_).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES) {
            const DWORD missing = GetLastError();
            fail(file_, missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND
                            ? "its folder does not exist"
                            : "its folder cannot be written: " + system_text(missing));
        }
        if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            fail(file_, "its folder is a file, not a folder");
        }
        place_ = std::make_unique<const Place>(Place{held_trusted_folder(folder_of(file_))});
        check_lock(file_);
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refuse_irregular(file_);
    }
    const Handle file(CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        fail(file_, "cannot be written: " + system_text(GetLastError()));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        refuse_irregular(file_);
    }
    place_ = std::make_unique<const Place>(Place{held_trusted_folder(folder_of(file_))});
    refuse_unless_setting(file_, as_text(read_up_to(file.get(), file_, max_setting_bytes + 1)));
    others_may_write_ = others_may_change(file.get(), file_);
    check_lock(file_);
}

void SettingChange::replace(const std::string& hash) const {
    const HeldInterruptions interruptions;
    const Handle lock = take_lock(file_, interruptions);
    const std::filesystem::path temporary = new_beside(file_);
    // What a run ended before it could clean up left behind.
    if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        fail_system(temporary, GetLastError());
    }
    // Made as the setting must be: the old one's attributes, and a list of
    // its own that lets only those trusted change it, whatever the folder
    // hands down and whoever could change the old one. Moved over the old
    // one, it keeps both.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD old = GetFileAttributesW(file_.c_str());
    const DWORD attributes = old == INVALID_FILE_ATTRIBUTES || (old & kept) == 0 ? FILE_ATTRIBUTE_NORMAL : old & kept;
    const LocalDescriptor descriptor = private_setting_descriptor();
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, attributes, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        fail_system(folder_of(file_), error);
    }
    try {
        fill_file(std::move(file), hash + "\n", file_);
        if (!MoveFileExW(temporary.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            fail_system(file_, GetLastError());
        }
    } catch (...) {
        DeleteFileW(temporary.c_str());
        throw;
    }
}

}  // namespace pwprompt
