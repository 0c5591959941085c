// Runs the built programs as a user would, through pipes, and keeps the
// throwaway files they need.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

enum class Output { pipe, closed, full, broken_pipe };

struct Command {
    // A value of std::nullopt unsets the variable; an empty one sets it empty.
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    Command(std::vector<std::string> words, std::string stdin_bytes = {}, Environment variables = {})
        : argv(std::move(words)), input(std::move(stdin_bytes)), environment(std::move(variables)) {}

    std::vector<std::string> argv;
    std::string input;
    // Set in the child's environment.
    Environment environment;
    Output output = Output::pipe;
    bool close_input = false;
    bool close_error = false;
    std::vector<std::string> limits;  // shell words for ulimit, run first
    // Standard input left non-blocking, as an earlier program may leave it,
    // and written only after the delay, so that a program that does not
    // wait finds it empty.
    bool nonblocking_input = false;
    std::chrono::milliseconds input_delay{0};
};

struct Result {
    std::string out;
    std::string err;
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
};

Result run(const Command& command);

// A child's arguments and environment, made before fork: a child forked from
// a process with threads may not allocate before exec, since another thread
// may have held the allocator's lock at the fork.
class Exec {
public:
    Exec(std::vector<std::string> words, const Command::Environment& changes);
    // Searches PATH as a shell does; ends the child with 127 if it cannot.
    [[noreturn]] void replace_child() const;

private:
    std::vector<std::string> words_;
    std::vector<std::string> variables_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// A fresh folder that is removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// A PHC string for the password, made with libsodium at its cheapest limits
// so that tests stay quick; verification is the same as for the real ones.
std::string cheap_hash(const std::string& password);

// The environment that points the programs at a setting file, spelled as
// the program under test spells paths; an empty path unsets it, for the one
// in its own tree.
Command::Environment setting_at(const std::string& spelled);

std::string read_file(const std::filesystem::path& path);
// Everything in the tree as it stands: each entry's kind, owner, group,
// mode, access list, and its content or link target; the programs only by
// their size.
std::map<std::string, std::string> snapshot(const std::filesystem::path& top);
void write_setting(const std::filesystem::path& path, const std::string& hash);
void write_executable(const std::filesystem::path& path, const std::string& content);

// A copy of the built programs in the layout of an install, so that each
// test can change its setting and helpers freely.
struct Tree {
    TempDir dir;
    std::filesystem::path pwprompt = dir.path() / "bin/pwprompt";
    std::filesystem::path passwd = dir.path() / "bin/pwprompt-passwd";
    std::filesystem::path pause = dir.path() / "libexec/pwprompt/pause";
    std::filesystem::path setting = dir.path() / "etc/pwprompt/password.hash";
    // Where the protected install keeps its records of wrong answers.
    std::filesystem::path state = dir.path() / PWPROMPT_STATE_IN_TREE;

    Tree();
    // The environment under which the tree's programs read this setting. A
    // build for a fixed path such as /etc reads that path, not its tree's.
    Command::Environment own_setting() const;
};

}  // namespace test
