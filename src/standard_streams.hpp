// The standard streams the dialogue runs on: made safe to use, told apart
// from a person typing, and wiped of what they held of the typing.
#pragma once

namespace pwprompt {

// Opens the null device on any of the three standard descriptors that is
// closed, so no file opened later can take its number, keeps a closed
// pipe on standard output from ending the process, and makes reading
// standard input wait for input even when an earlier program left it
// non-blocking. Throws Failure when the null device cannot be opened, before
// anything else is done: the caller ends with status 1, and its report goes
// nowhere when standard error is the descriptor left closed.
void prepare_standard_streams();

// Whether a person at a terminal or console, rather than a script, gives
// standard input.
bool typed_on_standard_input();

// Wipes what the program's own reader of a console holds of the typing, read
// and not yet taken included; WipedInputBuffer calls it with its own wipe.
// Such a reader exists only where standard input on a console is read as
// UTF-16 and handed on as UTF-8, on Windows; elsewhere there is nothing to
// wipe.
void wipe_input();

}  // namespace pwprompt
