/*
 * Writes the missing newline through stdio, so it stays ordered before main's result.
 */
#include "line_end.hpp"

#include <cstdio>

#include "standard_streams.hpp"

namespace pwprompt {

void end_answer_line(bool ended_by_end_of_input) {
    if (ended_by_end_of_input && typed_on_standard_input()) {
        std::fputs("\n", stdout);
    }
}

}  // namespace pwprompt
