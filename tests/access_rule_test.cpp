// The rule that judges who besides those trusted could change the setting
// or its folder on Windows, on descriptors written in SDDL: in this
// process, as a Windows program (run under Wine by scripts/test-windows).

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "access_rule_win32.hpp"

namespace {

using pwprompt::Changer;
using pwprompt::Guarded;

// The running user, as the rule is told; another account; Users.
#define USER L"S-1-5-21-1-2-3-1001"
#define OTHER L"S-1-5-21-1-2-3-1002"
#define USERS L"S-1-5-32-545"
#define TRUSTED_INSTALLER L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

struct Case {
    const char* name;
    const wchar_t* sddl;
    Guarded guarded;
    const wchar_t* named;  // the account the rule names; nothing when it is safe
    Changer::By by = Changer::By::access_list;
    bool inherited = false;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

constexpr auto file = Guarded::file;
constexpr auto folder = Guarded::folder;
constexpr auto owner = Changer::By::owner;
constexpr auto no_list = Changer::By::no_access_list;

const Case cases[] = {
    // Owners
    {"OwnedByTheUser", L"O:" USER L"D:(A;;FA;;;" USER L")", file, nullptr},
    {"OwnedBySystem", L"O:SYD:(A;;FA;;;SY)", file, nullptr},
    {"OwnedByAdministrators", L"O:BAD:(A;;FA;;;BA)", folder, nullptr},
    {"OwnedByTrustedInstaller", L"O:" TRUSTED_INSTALLER L"D:(A;;FA;;;SY)", file, nullptr},
    {"OwnedByAnotherUser", L"O:" OTHER L"D:(A;;FA;;;" USER L")", file, OTHER, owner},
    {"FolderOwnedByUsers", L"O:BUD:(A;;FA;;;SY)", folder, USERS, owner},
    // Each right that changes a file, granted to Users
    {"WriteData", L"O:" USER L"D:(A;;0x2;;;BU)", file, USERS},
    {"AppendData", L"O:" USER L"D:(A;;0x4;;;BU)", file, USERS},
    {"WriteExtendedAttributes", L"O:" USER L"D:(A;;0x10;;;BU)", file, USERS},
    {"WriteAttributes", L"O:" USER L"D:(A;;0x100;;;BU)", file, USERS},
    {"Delete", L"O:" USER L"D:(A;;SD;;;BU)", file, USERS},
    {"WriteList", L"O:" USER L"D:(A;;WD;;;BU)", file, USERS},
    {"WriteOwner", L"O:" USER L"D:(A;;WO;;;BU)", file, USERS},
    {"GenericWrite", L"O:" USER L"D:(A;;GW;;;BU)", file, USERS},
    {"GenericAll", L"O:" USER L"D:(A;;GA;;;BU)", file, USERS},
    {"ReadAndExecuteChangeNothing", L"O:" USER L"D:(A;;0x1200a9;;;WD)(A;;GRGX;;;BU)", file, nullptr},
    {"DeleteChildIsNoRightOnAFile", L"O:" USER L"D:(A;;0x40;;;BU)", file, nullptr},
    // Each right that adds or removes a file in a folder
    {"AddFile", L"O:" USER L"D:(A;;0x2;;;BU)", folder, USERS},
    {"AddSubfolder", L"O:" USER L"D:(A;;0x4;;;BU)", folder, USERS},
    {"DeleteChild", L"O:" USER L"D:(A;;0x40;;;BU)", folder, USERS},
    {"FolderGenericWrite", L"O:" USER L"D:(A;;GW;;;BU)", folder, USERS},
    {"FolderGenericAll", L"O:" USER L"D:(A;;GA;;;BU)", folder, USERS},
    {"FolderWriteList", L"O:" USER L"D:(A;;WD;;;BU)", folder, USERS},
    {"FolderAttributesChangeNoFile", L"O:" USER L"D:(A;;0x1201b9;;;BU)", folder, nullptr},
    // Those trusted may do anything; the first other account is named
    {"TrustedWriteEverything",
     L"O:" USER L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" TRUSTED_INSTALLER L")(A;;FA;;;" USER L")", folder, nullptr},
    {"FirstOtherWriterNamed", L"O:" USER L"D:(A;;0x1200a9;;;WD)(A;;FW;;;AU)(A;;FW;;;BU)", file, L"S-1-5-11"},
    // Deny entries, read in order
    {"DenyBeforeAllow", L"O:" USER L"D:(D;;0xd0116;;;BU)(A;;FA;;;BU)", file, nullptr},
    {"GenericDenyBeforeAllow", L"O:" USER L"D:(D;;GA;;;BU)(A;;FA;;;BU)", folder, nullptr},
    {"DenyOfSomeRights", L"O:" USER L"D:(D;;FW;;;BU)(A;;FA;;;BU)", file, USERS},
    {"DenyAfterAllow", L"O:" USER L"D:(A;;FA;;;BU)(D;;0xd0116;;;BU)", file, USERS},
    {"DenyOfAnotherAccount", L"O:" USER L"D:(D;;0xd0116;;;WD)(A;;FA;;;BU)", file, USERS},
    // Entries handed down, and those that only pass down
    {"Inherited", L"O:" USER L"D:(A;ID;FA;;;BU)", file, USERS, Changer::By::access_list, true},
    {"InheritOnly", L"O:" USER L"D:(A;OICIIO;FA;;;BU)(A;OICIIOID;GA;;;CO)", folder, nullptr},
    {"InheritedToFolderAndBelow", L"O:" USER L"D:(A;OICIID;0x1301bf;;;AU)", folder, L"S-1-5-11",
     Changer::By::access_list, true},
    // No list lets everyone do everything; an empty one lets nobody
    {"NullList", L"O:" USER L"D:NO_ACCESS_CONTROL", file, L"S-1-1-0", no_list},
    {"NoListAtAll", L"O:" USER, folder, L"S-1-1-0", no_list},
    {"EmptyList", L"O:" USER L"D:", file, nullptr},
    {"EmptyProtectedList", L"O:" USER L"D:P", folder, nullptr},
};

class AccessRule : public testing::TestWithParam<Case> {};

PSID user_sid() {
    static PSID sid = [] {
        PSID made = nullptr;
        ConvertStringSidToSidW(USER, &made);
        return made;
    }();
    return sid;
}

TEST_P(AccessRule, NamesWhoMayChangeIt) {
    const Case& row = GetParam();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1, &descriptor, nullptr))
        << "SDDL not taken: " << GetLastError();
    // Wine reads NO_ACCESS_CONTROL as an empty list: the null one is set here.
    SECURITY_DESCRIPTOR null_list{};
    if (std::wstring(row.sddl).find(L"NO_ACCESS_CONTROL") != std::wstring::npos) {
        ASSERT_TRUE(InitializeSecurityDescriptor(&null_list, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorOwner(&null_list, user_sid(), FALSE));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&null_list, TRUE, nullptr, FALSE));
    }
    const auto changer =
        pwprompt::untrusted_changer(null_list.Revision != 0 ? &null_list : descriptor, user_sid(), row.guarded);
    LocalFree(descriptor);
    if (row.named == nullptr) {
        EXPECT_FALSE(changer.has_value()) << std::string(changer->sid.begin(), changer->sid.end());
        return;
    }
    ASSERT_TRUE(changer.has_value());
    EXPECT_EQ(changer->sid, row.named);
    EXPECT_EQ(changer->by, row.by);
    EXPECT_EQ(changer->inherited, row.inherited);
}

INSTANTIATE_TEST_SUITE_P(Windows, AccessRule, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
