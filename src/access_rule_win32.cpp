#include "access_rule_win32.hpp"

#include <sddl.h>

#include <utility>
#include <vector>

namespace pwprompt {
namespace {

// Writing its content, attributes or extended attributes, deleting it, and
// its list and owner, which let whoever holds them grant the rest.
constexpr ACCESS_MASK changes_file =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;
// Adding or removing a file in it, its list and owner, and its own removal,
// after which a folder of someone else's could take its name.
constexpr ACCESS_MASK changes_folder =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

const wchar_t* const trusted_installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const wchar_t* const everyone = L"S-1-1-0";
const wchar_t* const system_account = L"S-1-5-18";
const wchar_t* const administrators = L"S-1-5-32-544";

std::wstring text_of(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return L"?";  // an account no trusted one can be
    }
    std::wstring kept(text);
    LocalFree(text);
    return kept;
}

bool trusted(const std::wstring& sid, const std::wstring& user) {
    return sid == user || sid == system_account || sid == administrators || sid == trusted_installer;
}

// Generic rights as a file grants them, so that an entry is judged by what
// it lets do.
ACCESS_MASK specific(ACCESS_MASK mask) {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

bool allows(BYTE type) {
    // Conditional and object entries may apply, so they count as granting.
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
           type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

// Every kind of entry holds its rights just after its header; object
// entries hold their account after the object types they name.
ACCESS_MASK mask_of(const ACE_HEADER* ace) { return reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask; }

PSID sid_of(const ACE_HEADER* ace) {
    if (ace->AceType != ACCESS_ALLOWED_OBJECT_ACE_TYPE && ace->AceType != ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
        return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    }
    const auto* object = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace);
    auto* at = reinterpret_cast<BYTE*>(const_cast<GUID*>(&object->ObjectType));
    at += (object->Flags & ACE_OBJECT_TYPE_PRESENT) != 0 ? sizeof(GUID) : 0;
    at += (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0 ? sizeof(GUID) : 0;
    return at;
}

}  // namespace

// Windows reads the entries in order, and for each right the first entry
// for an account of the caller's that names it decides. Whoever else an
// account's members may be, its own earlier deny entry holds for it alone;
// a deny entry with a condition may not apply, so only plain ones count.
std::optional<Changer> untrusted_changer(PSECURITY_DESCRIPTOR descriptor, PSID user, Guarded guarded) {
    const std::wstring user_sid = text_of(user);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr &&
        !trusted(text_of(owner), user_sid)) {
        return Changer{text_of(owner), Changer::By::owner, false};
    }
    BOOL present = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present || list == nullptr) {
        return Changer{everyone, Changer::By::no_access_list, false};
    }
    const ACCESS_MASK changes = guarded == Guarded::file ? changes_file : changes_folder;
    std::vector<std::pair<std::wstring, ACCESS_MASK>> denied;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(list, index, &entry)) {
            return Changer{everyone, Changer::By::no_access_list, false};
        }
        const auto* ace = static_cast<const ACE_HEADER*>(entry);
        if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;  // for what is made inside it, not for itself
        }
        const bool deny = ace->AceType == ACCESS_DENIED_ACE_TYPE;
        if (!deny && !allows(ace->AceType)) {
            continue;
        }
        const std::wstring sid = text_of(sid_of(ace));
        const ACCESS_MASK rights = specific(mask_of(ace));
        if (deny) {
            denied.emplace_back(sid, rights);
            continue;
        }
        if (trusted(sid, user_sid)) {
            continue;
        }
        ACCESS_MASK granted = rights & changes;
        for (const auto& [account, taken] : denied) {
            granted &= account == sid ? ~taken : ~ACCESS_MASK{0};
        }
        if (granted != 0) {
            return Changer{sid, Changer::By::access_list, (ace->AceFlags & INHERITED_ACE) != 0};
        }
    }
    return std::nullopt;
}

}  // namespace pwprompt
