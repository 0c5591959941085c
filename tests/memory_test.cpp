// From the moment pwprompt writes its answer, nothing of the typed line is
// left in its memory, and its own user can neither read that memory nor
// have it dumped.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "memory_scan.hpp"
#include "powers.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "texts.hpp"

namespace {

const std::string right_word = "Kq3Xv9Lm";
const std::string tail = "tail7Rw2zP";  // typed after the word, on its line

// Built like the programs under test: AddressSanitizer makes mlock a no-op.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool locks_take_effect = false;
#else
constexpr bool locks_take_effect = true;
#endif

struct Dialogue {
    test::TempDir dir;
    std::filesystem::path setting = dir.write("password.hash", test::cheap_hash(right_word) + "\n");
};

// Types the answer with more on its line and waits until the result is out
// and the pause is waiting for a key.
void answer(test::Pty& pty, const std::string& word, const std::string& result, const std::string& between = " ") {
    pty.read_until(test::text::prompt);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(word + between + tail + "\r");
    pty.read_until(result);
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
}

void finish(test::Pty& pty) {
    pty.type("x");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Memory, NoCopyOfTheTypedLineDuringThePause) {
    const struct {
        std::string word;
        std::string result;
        std::string between = " ";
    } answers[] = {{right_word, test::text::right},
                   {"Wm8Tz4Qe", test::text::wrong},
                   // The rest of a long line lies far into the input buffer.
                   {right_word, test::text::right, " " + std::string(3000, '-') + " "}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.result + std::to_string(a.between.size()));
        const Dialogue dialogue;
        test::Pty pty(test::Command{{PWPROMPT_BIN}, "", test::setting_at(dialogue.setting.string())});
        answer(pty, a.word, a.result, a.between);
        if (!test::can_read_memory_of(pty.pid())) {
            finish(pty);
            GTEST_SKIP() << "this user may not read the memory of a process that is not dumpable";
        }
        const std::string memory = test::writable_memory(pty.pid());
        // The scan sees what the process holds: its environment is there.
        EXPECT_NE(memory.find(dialogue.setting.string()), std::string::npos);
        EXPECT_EQ(memory.find(a.word), std::string::npos);
        EXPECT_EQ(memory.find(tail), std::string::npos);
        // Locked buffers show as locked memory, where this user may lock
        // as much as the program's buffers take.
        if (locks_take_effect && test::can_lock(4 * 4096)) {
            EXPECT_NE(test::status_field(pty.pid(), "VmLck"), "0");
        }
        finish(pty);
    }
}

// Waits until the process sits in a write to that descriptor, as /proc
// shows it: the system call's number, then its arguments in hex.
bool blocked_writing(pid_t pid, int fd) {
    const std::string wanted = std::to_string(SYS_write) + " 0x" + std::to_string(fd) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
        std::string now;
        std::getline(file, now);
        if (now.rfind(wanted, 0) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The terminal's output is stopped (Ctrl-S) as the line is typed, so the
// result line cannot get out: the write of it waits, and the memory is
// read while it does. Whatever a slow terminal holds up must find the
// typed line gone.
TEST(Memory, NoCopyOfTheTypedLineWhileTheResultIsWritten) {
    const Dialogue dialogue;
    test::Handover flow_control;
    flow_control.start_mode = [](termios& mode) {
        mode.c_iflag |= IXON;
        mode.c_iflag &= ~static_cast<tcflag_t>(IXANY);
    };
    test::Pty pty(test::Command{{PWPROMPT_BIN}, "", test::setting_at(dialogue.setting.string())}, flow_control);
    pty.read_until(test::text::prompt);
    if (!test::can_read_memory_of(pty.pid())) {
        GTEST_SKIP() << "this user may not read the memory of a process that is not dumpable";
    }
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(std::string(1, static_cast<char>(pty.mode().c_cc[VSTOP])) + right_word + " " + tail + "\r");
    ASSERT_TRUE(blocked_writing(pty.pid(), STDOUT_FILENO)) << "the result was not held up: " << pty.screen();
    const std::string memory = test::writable_memory(pty.pid());
    EXPECT_NE(memory.find(dialogue.setting.string()), std::string::npos);
    EXPECT_EQ(memory.find(right_word), std::string::npos);
    EXPECT_EQ(memory.find(tail), std::string::npos);
    pty.type(std::string(1, static_cast<char>(pty.mode().c_cc[VSTART])));
    pty.read_until(test::text::right);
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    finish(pty);
}

// Started as another user, pwprompt is not dumpable: the files under
// /proc/<pid> then belong to root, and that user cannot open its memory.
TEST(Memory, ItsOwnUserCannotReadIt) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || !test::can_run_as(nobody->pw_uid, nobody->pw_gid)) {
        GTEST_SKIP() << "needs to run pwprompt as the user nobody, which this process may not";
    }
    test::Tree tree;
    namespace fs = std::filesystem;
    fs::permissions(tree.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    for (const auto& program : {tree.pwprompt, tree.pause}) {
        fs::permissions(program, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    test::write_setting(tree.setting, test::cheap_hash(right_word));
    const std::string uid = std::to_string(nobody->pw_uid);
    test::Pty pty(test::Command{{"setpriv", "--reuid=" + uid, "--regid=" + std::to_string(nobody->pw_gid),
                                 "--clear-groups", tree.pwprompt.string()},
                                "",
                                tree.own_setting()});
    pty.read_until(test::text::prompt);
    EXPECT_EQ(test::status_field(pty.pid(), "Uid"), uid);

    struct stat owner {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(pty.pid()) + "/mem").c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, 0u);

    const std::string mem = "/proc/" + std::to_string(pty.pid()) + "/mem";
    const pid_t reader = fork();
    if (reader == 0) {
        const bool dropped = setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
        _exit(!dropped ? 2 : open(mem.c_str(), O_RDONLY) == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could open pwprompt's memory: " << status;

    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(right_word + "\r");
    pty.read_until(test::text::right);
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    finish(pty);
}

}  // namespace
