// What happens around the dialogue on Linux: troubled standard streams, and
// the pause command that holds the console open.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "process.hpp"
#include "texts.hpp"

namespace {

// Standard output up to the pause, for the right or a wrong answer.
std::string judged(bool accepted) {
    return test::text::prompt + test::text::result(accepted) + "\n";
}
const std::string pause_text = test::text::pause + "\n";

test::Command in_tree(const test::Tree& tree, const std::string& input) {
    test::write_setting(tree.setting, test::cheap_hash("583104"));
    return test::Command{{tree.pwprompt.string()}, input, tree.own_setting()};
}

std::string output_name(test::Output output) {
    switch (output) {
        case test::Output::closed:
            return "Closed";
        case test::Output::full:
            return "Full";
        case test::Output::broken_pipe:
            return "BrokenPipe";
        default:
            return "Pipe";
    }
}

class Streams : public testing::TestWithParam<test::Output> {};

// A closed, full or deserted standard output is no reason to fail, nor to
// be killed by SIGPIPE.
TEST_P(Streams, TroubledOutputStillEndsWithStatusZero) {
    const test::Tree tree;
    for (const char* input : {"583104\n", "583105\n"}) {
        test::Command command = in_tree(tree, input);
        command.output = GetParam();
        const test::Result result = test::run(command);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Streams,
                         testing::Values(test::Output::closed, test::Output::full, test::Output::broken_pipe),
                         [](const auto& info) { return output_name(info.param); });

TEST(Streams, ClosedInputIsAWrongAnswer) {
    const test::Tree tree;
    test::Command command = in_tree(tree, "");
    command.close_input = true;
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, judged(false) + pause_text);
}

TEST(Pause, ComesOnceAfterTheResult) {
    const test::Tree tree;
    // The dialogue reads through a buffer, so what the pause command gets
    // of a pipe depends on its size; either way it prints its text once.
    const test::Result result = test::run(in_tree(tree, "583104\n" + std::string(100000, 'x')));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, judged(true) + pause_text);
}

TEST(Pause, MissingCommandChangesNothing) {
    const test::Tree tree;
    std::filesystem::remove(tree.pause);
    test::Command command = in_tree(tree, "583104\n");
    command.environment.emplace_back("PATH", tree.dir.path().string());
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, judged(true));
}

// Another pause earlier on PATH is not the one run.
TEST(Pause, OwnComesBeforeAnyOtherOnThePath) {
    const test::Tree tree;
    const test::TempDir other;
    test::write_executable(other.path() / "pause", "#!/bin/sh\necho 'other pause'\n");
    test::Command command = in_tree(tree, "583104\n");
    command.environment.emplace_back("PATH", other.path().string() + ":" + std::getenv("PATH"));
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, judged(true) + pause_text);
}

// A standard error closed at the start is the null device from then on, so
// no file the program or its pause opens can take its place.
TEST(Pause, ClosedStandardErrorIsTheNullDevice) {
    const test::Tree tree;
    std::filesystem::remove(tree.pause);
    test::write_executable(tree.pause, "#!/bin/sh\nreadlink /proc/self/fd/2 || echo closed\n");
    test::Command command = in_tree(tree, "583104\n");
    command.close_error = true;
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, judged(true) + "/dev/null\n");
}

TEST(Pause, FailingCommandChangesNothing) {
    const test::Tree tree;
    std::filesystem::remove(tree.pause);
    test::write_executable(tree.pause, "#!/bin/sh\necho 'own pause'\nexit 7\n");
    const test::Result result = test::run(in_tree(tree, "583105\n"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, judged(false) + "own pause\n");
}

TEST(Pause, OnAPipeTakesOneByteOrTheEnd) {
    for (const char* input : {"", "k", "key\n"}) {
        const test::Result result = test::run(test::Command{{PWPROMPT_PAUSE_BIN}, input});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, pause_text);
    }
}

}  // namespace
