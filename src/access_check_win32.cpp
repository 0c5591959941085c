#include "access_check_win32.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <vector>

#include "access_rule_win32.hpp"
#include "failure.hpp"
#include "setting_change.hpp"
#include "text_win32.hpp"

namespace pwprompt {
namespace {

namespace fs = std::filesystem;

// The account this process runs as, which is trusted.
const std::vector<BYTE>& running_user() {
    static const std::vector<BYTE> user = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            fail_system("the running user", GetLastError());
        }
        const Handle held(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> information(size);
        if (!GetTokenInformation(token, TokenUser, information.data(), size, &size)) {
            fail_system("the running user", GetLastError());
        }
        const PSID sid = reinterpret_cast<const TOKEN_USER*>(information.data())->User.Sid;
        const auto* bytes = static_cast<const BYTE*>(sid);
        return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
    }();
    return user;
}

std::wstring user_sid_text() {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<BYTE*>(running_user().data()), &text)) {
        fail_system("the running user", GetLastError());
    }
    std::wstring kept(text);
    LocalFree(text);
    return kept;
}

// Elevated, where User Account Control splits the token: only then does
// the group count for this process.
bool runs_as_administrator() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
           CheckTokenMembership(nullptr, sid, &member) && member;
}

// As icacls and the Security tab name it ("BUILTIN\Users"), in the system's
// language; "*S-1-..." for an account the system cannot name, which icacls
// takes too.
std::string account_name(const std::wstring& sid_text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sid_text.c_str(), &sid)) {
        return "*" + utf8_from_wide(sid_text);
    }
    std::array<wchar_t, 256> name{};
    std::array<wchar_t, 256> domain{};
    DWORD name_size = name.size();
    DWORD domain_size = domain.size();
    SID_NAME_USE use{};
    const BOOL found = LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use);
    LocalFree(sid);
    if (!found) {
        return "*" + utf8_from_wide(sid_text);
    }
    const std::wstring named = domain_size > 0 ? std::wstring(domain.data()) + L"\\" + name.data() : name.data();
    return utf8_from_wide(named);
}

std::optional<Changer> changer_of(HANDLE handle, const fs::path& shown, Guarded guarded) {
    PSECURITY_DESCRIPTOR got = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &got);
    if (error != ERROR_SUCCESS) {
        fail_system(shown, error);
    }
    const LocalDescriptor descriptor(got);
    return untrusted_changer(descriptor.get(), const_cast<BYTE*>(running_user().data()), guarded);
}

std::string writer_text(const Changer& who, Guarded guarded) {
    const std::string does = guarded == Guarded::file ? "write it" : "add or remove files in it";
    switch (who.by) {
    case Changer::By::owner:
        return account_name(who.sid) + " owns it";
    case Changer::By::access_list:
        return account_name(who.sid) + " may " + does + " through its access list";
    case Changer::By::no_access_list:
        break;
    }
    return "anyone may " + does + ", as it has no access list";
}

// Each mend is one command that can be pasted as it is shown.
std::string mend(const Changer& who, const fs::path& place) {
    const std::string quoted = "\"" + utf8_of(place) + "\"";
    switch (who.by) {
    case Changer::By::owner:
        return "takeown /f " + quoted;
    case Changer::By::access_list:
        // An entry that came down from above stays until the list stops
        // taking what comes down; it keeps a copy of the rest.
        return "icacls " + quoted + (who.inherited ? " /inheritance:d" : "") + " /remove:g \"" +
               account_name(who.sid) + "\", or on its Security tab";
    case Changer::By::no_access_list:
        break;
    }
    return "icacls " + quoted + " /reset";
}

[[noreturn]] void refuse(const fs::path& place, const Changer& who, Guarded guarded) {
    const bool file = guarded == Guarded::file;
    const bool owns = who.by == Changer::By::owner;
    std::string why = writer_text(who, guarded) + (file ? ", and so could have changed it"
                                                   : owns ? ", and so could change the setting"
                                                          : ", and so change the setting");
    if (owns) {
        why += "; only " + account_name(user_sid_text()) + ", SYSTEM, Administrators or TrustedInstaller may";
    }
    fail(place, why + "; mend with " + mend(who, place) + (file ? ", or set the password again with pwprompt-passwd" : ""));
}

}  // namespace

// Spelled as a person would, without the "\\?\" in front of a drive.
std::optional<fs::path> final_path_of(HANDLE handle) {
    std::vector<wchar_t> found(32768);
    const DWORD size = GetFinalPathNameByHandleW(handle, found.data(), static_cast<DWORD>(found.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0 || size >= found.size()) {
        return std::nullopt;
    }
    const std::wstring spelled(found.data(), size);
    const bool drive = spelled.size() > 6 && spelled.compare(0, 4, L"\\\\?\\") == 0 && spelled[5] == L':';
    return fs::path(drive ? spelled.substr(4) : spelled);
}

void check_setting_access(HANDLE file, const fs::path& named) {
    const fs::path real = final_path_of(file).value_or(named);
    if (const auto who = changer_of(file, real, Guarded::file)) {
        refuse(real, *who, Guarded::file);
    }
    const fs::path folder = folder_of(real);
    const Handle held = held_trusted_folder(folder);
    // Held, the folder keeps its name: the file is in it if it is still
    // found there.
    const auto now = final_path_of(file);
    if (now && folder_of(*now) != final_path_of(held.get())) {
        fail(real, "was moved while it was looked at");
    }
}

Handle held_trusted_folder(const fs::path& folder) {
    Handle held(CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.valid()) {
        fail_system(folder, GetLastError());
    }
    if (const auto who = changer_of(held.get(), folder, Guarded::folder)) {
        refuse(folder, *who, Guarded::folder);
    }
    return held;
}

std::optional<std::string> others_may_change(HANDLE file, const fs::path& shown) {
    const auto who = changer_of(file, shown, Guarded::file);
    return who ? std::optional<std::string>(writer_text(*who, Guarded::file)) : std::nullopt;
}

LocalDescriptor private_setting_descriptor() {
    // Set by an administrator, the setting is the Administrators' alone, as
    // an install shared by every user of the machine needs: an entry or the
    // ownership of that one account's would make every other user refuse it.
    const std::wstring list = runs_as_administrator()
                                  ? L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)"
                                  : L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user_sid_text() + L")(A;;FR;;;WD)";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(list.c_str(), SDDL_REVISION_1, &made, nullptr)) {
        fail_system("the new setting's access list", GetLastError());
    }
    return LocalDescriptor(made);
}

}  // namespace pwprompt
