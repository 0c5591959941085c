#include "records_admin.hpp"

namespace pwprompt {

// Windows keeps no records (see wrong_answers_win32.cpp).
Clearing clear_records() { return {}; }

std::vector<std::string> failure_lines(const std::string&, std::vector<std::string>&) { return {}; }

std::string reset_failures(const std::string&) { return "no wrong answers are kept on Windows"; }

Clearing reset_every_user() { return {"no wrong answers are kept on Windows", {}}; }

}  // namespace pwprompt
