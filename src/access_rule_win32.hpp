// Who, besides those trusted, could change a file or a folder, by the owner
// and access list of its security descriptor, read as Windows reads them.
// Trusted are the running user, SYSTEM, Administrators and TrustedInstaller.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace pwprompt {

enum class Guarded {
    file,    // changed by writing it, its attributes, its list or owner, or deleting it
    folder,  // changed by adding or removing a file in it, or by its list, owner or removal
};

struct Changer {
    std::wstring sid;  // as S-1-5-32-545
    enum class By { owner, access_list, no_access_list } by;
    // The entry that grants it came down from the folder above.
    bool inherited;
};

// The first account that is not trusted and owns what is guarded, or that
// an allow entry lets change it with no earlier deny entry of its own
// removing those rights; entries that only pass down do not apply to it.
// A descriptor without an access list lets everyone do everything; an
// empty list lets nobody but its owner do anything. Nothing when it is
// safe.
std::optional<Changer> untrusted_changer(PSECURITY_DESCRIPTOR descriptor, PSID user, Guarded guarded);

}  // namespace pwprompt
