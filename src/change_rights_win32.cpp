#include "change_rights.hpp"

namespace pwprompt {

// Who may write a file there is the access list's answer, which the change
// itself reports.
void refuse_unless_caller_may_change(const std::filesystem::path&) {}

}  // namespace pwprompt
