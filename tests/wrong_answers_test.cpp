// Wrong answers in a row slow the next answers of the same user in the
// protected install, across runs and across parallel runs, and nobody
// else's: two users made by the test, in a protected tree of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "powers.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = long long;

constexpr const char* right_word = "583104";
constexpr const char* wrong_word = "583105";
const std::string waits = " wrong answers in a row; this answer is judged at ";
const std::string gives_up = "; Ctrl-C gives up";
const std::string clock = "[0-9]{2}:[0-9]{2}:[0-9]{2}";
const std::string date_time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T" + clock;

// The line a run that must wait writes before its prompt.
std::string waiting_line(unsigned failures, int seconds) {
    return "pwprompt: " + std::to_string(failures) + waits + clock + " at the earliest, in " + std::to_string(seconds) +
           " s" + gives_up + "\n";
}
std::string damaged_line(const std::string& user) {
    return "pwprompt: the record of wrong answers was damaged \\(root clears it with pwprompt-passwd "
           "--reset-failures " + user + "\\); this answer is judged at " + clock + " at the earliest, in 600 s" +
           gives_up + "\n";
}
bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}
Millis now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A user as the replies name them.
std::string who(const test::MadeUser& user) { return user.name() + " (" + std::to_string(user.uid()) + ")"; }

// Throws, so that a set-up the test could not make fails it.
void give(const fs::path& path, uid_t user, gid_t group) {
    if (lchown(path.c_str(), user, group) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " away");
    }
}

bool is_record(const std::string& text) {
    return std::regex_match(text, std::regex("v2 [0-9]+ [0-9]+ [0-9]+( [^ \n]+)? [0-9a-f]{16}\n"));
}

// The count field of a user's line in the listing, as scripts read it.
std::string listed_count(const std::string& listing) {
    std::smatch found;
    return std::regex_search(listing, found, std::regex("^[^ ]+ +[0-9]+ +([^ ]+) ")) ? found[1].str() : listing;
}

class WrongAnswers : public testing::Test {
protected:
    test::Tree tree;
    gid_t group = 0;
    test::MadeUser one;
    test::MadeUser other;

    void SetUp() override {
        const std::string cannot = test::protect(tree, right_word, group);
        if (!cannot.empty()) {
            GTEST_SKIP() << cannot;
        }
        for (const test::MadeUser* user : {&one, &other}) {
            if (!user->made()) {
                GTEST_SKIP() << "needs to make two users, which this process may not";
            }
            if (!test::can_run_as(user->uid(), user->gid())) {
                GTEST_SKIP() << "needs to run the programs as a user it made, which this process may not";
            }
        }
    }

    test::Command as(const test::MadeUser& user, std::vector<std::string> words, std::string input = {}) const {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(user.uid()),
                                      "--regid=" + std::to_string(user.gid()), "--clear-groups"};
        argv.insert(argv.end(), words.begin(), words.end());
        return test::Command{argv, std::move(input), tree.own_setting()};
    }

    // One answer of the user; a run still waiting after `seconds` is ended
    // by SIGTERM, and timeout's status is 124.
    test::Result answer(const test::MadeUser& user, const char* word, int seconds = 60) const {
        auto command = as(user, {tree.pwprompt.string()}, std::string(word) + "\n");
        command.argv.insert(command.argv.begin(), {"timeout", std::to_string(seconds)});
        return test::run(command);
    }

    fs::path record_of(const test::MadeUser& user) const { return tree.state / std::to_string(user.uid()); }

    // A record as a run of pwprompt leaves it, in the folder's group: the
    // line given, or an empty file.
    void put_record(const test::MadeUser& user, const std::string& line) const {
        test::write_setting(record_of(user), line);
        if (line.empty()) {
            fs::resize_file(record_of(user), 0);
        }
        give(record_of(user), user.uid(), group);
        fs::permissions(record_of(user), fs::perms(0660));
    }

    // pwprompt-passwd of the tree, run as root or as the user.
    test::Result passwd(std::vector<std::string> words, const test::MadeUser* user = nullptr) const {
        words.insert(words.begin(), tree.passwd.string());
        return test::run(user != nullptr ? as(*user, words) : test::Command{words, "", tree.own_setting()});
    }

    // Answers that are all judged at once, without a word on standard error.
    void expect_judged_at_once(const test::MadeUser& user, int count) const {
        for (int i = 0; i < count; ++i) {
            const auto result = answer(user, wrong_word, 20);
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(result.err, "") << "answer " << i + 1;
            EXPECT_EQ(result.out, test::text::prompt + test::text::wrong + "\n" + test::text::pause + "\n");
        }
    }
};

// Eight runs started together queue as eight wrong answers in a row
// would: judged one slot after another on the schedule that ships, so at
// most six in ten seconds (the seventh slot begins at 15 s), while another
// user's right answer is judged at once; the runs still waiting when ended
// count as wrong answers.
TEST_F(WrongAnswers, ParallelWrongAnswersQueueOneSlotAfterAnother) {
    struct Run {
        test::Result result;
        double seconds = 0;
    };
    std::vector<Run> runs(8);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (Run& run : runs) {
        threads.emplace_back([&, this] {
            run.result = answer(one, wrong_word, 10);
            run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto asked = Clock::now();
    const auto others = answer(other, right_word, 20);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 5.0);
    EXPECT_EQ(others.out, test::text::prompt + test::text::right + "\n" + test::text::pause + "\n");
    EXPECT_EQ(others.err, "");
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::vector<double> judged;
    for (const Run& run : runs) {
        if (run.result.exit_code == 0) {
            EXPECT_EQ(run.result.out, test::text::prompt + test::text::wrong + "\n" + test::text::pause + "\n");
            judged.push_back(run.seconds);
        } else {
            EXPECT_EQ(run.result.exit_code, 124) << run.result.err;
            EXPECT_EQ(run.result.out, test::text::prompt);
            EXPECT_NE(run.result.err.find(waits), std::string::npos) << run.result.err;
        }
    }
    std::sort(judged.begin(), judged.end());
    std::string times;
    for (const double seconds : judged) {
        times += " " + std::to_string(seconds);
    }
    EXPECT_GE(judged.size(), 5u) << times;
    EXPECT_LE(judged.size(), 6u) << times;
    // No slot begins before the run start plus the delays ahead of it; a
    // loaded machine may judge later, never sooner.
    const double earliest[] = {0, 0, 0, 1, 3, 7};
    for (std::size_t i = 3; i < std::min(judged.size(), std::size(earliest)); ++i) {
        EXPECT_GE(judged[i], earliest[i] - 0.5) << "answer " << i + 1 << " came too soon; judged at" << times;
    }
    const auto next = answer(one, wrong_word, 2);
    EXPECT_EQ(next.exit_code, 124);
    EXPECT_EQ(next.err.rfind("pwprompt: 8" + waits, 0), 0u) << next.err;
}

// Told before the prompt: the line comes before anything is typed.
TEST_F(WrongAnswers, TheWaitIsToldBeforeThePrompt) {
    put_record(one, "5 " + std::to_string(now_millis()));
    test::Pty pty(as(one, {tree.pwprompt.string()}));
    pty.read_until(test::text::prompt);
    const std::string line = waiting_line(5, 4);
    EXPECT_TRUE(matches(pty.screen(), line.substr(0, line.size() - 1) + "\r\n" + test::text::prompt)) << pty.screen();
    pty.type("\x03");
    pty.read_to_end();
    pty.wait();
}

// The waiting run says why; its right answer clears the record, so the
// next three are judged at once again.
TEST_F(WrongAnswers, ARightAnswerClearsTheRecord) {
    expect_judged_at_once(one, 3);
    const auto right = answer(one, right_word);
    EXPECT_EQ(right.out, test::text::prompt + test::text::right + "\n" + test::text::pause + "\n");
    EXPECT_TRUE(matches(right.err, waiting_line(3, 1))) << right.err;
    expect_judged_at_once(one, 3);
}

// Ctrl-C at a terminal ends the wait, the terminal as it was; the slot
// stays counted as a wrong answer.
TEST_F(WrongAnswers, CtrlCEndsTheWaitAndTheSlotCounts) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    test::write_setting(record_of(one), "10 " + std::to_string(now));
    give(record_of(one), 0, group);
    fs::permissions(record_of(one), fs::perms(0660));
    test::Pty pty(as(one, {tree.pwprompt.string()}));
    pty.read_until("at the earliest, in 128 s" + gives_up);
    pty.read_until(test::text::prompt);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(std::string(wrong_word) + "\r");
    pty.type("\x03");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << pty.text();
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    EXPECT_EQ(pty.text().find(test::text::wrong), std::string::npos) << pty.text();
    const auto next = answer(one, wrong_word, 1);
    EXPECT_EQ(next.err.rfind("pwprompt: 11" + waits, 0), 0u) << next.err;
}

TEST_F(WrongAnswers, ANewPasswordClearsEveryRecord) {
    expect_judged_at_once(one, 3);
    expect_judged_at_once(other, 3);
    const auto changed =
        test::run(test::Command{{"setsid", "-w", tree.passwd.string(), "--stdin"}, "ch4nged-Plenty\n", tree.own_setting()});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_TRUE(matches(changed.out, test::text::changed + ".*\npwprompt-passwd: wrong answers of 2 users cleared\n"))
        << changed.out;
    EXPECT_EQ(test::read_file(record_of(one)), "");
    EXPECT_EQ(test::read_file(record_of(other)), "");
    expect_judged_at_once(one, 1);
    expect_judged_at_once(other, 1);
}

// The password is changed all the same, and says so; what could not be
// cleared is named, with the way to clear it; anything under a record's
// name that pwprompt did not make is left as it is.
TEST_F(WrongAnswers, RecordsThatCannotBeClearedAreNamedAfterTheChange) {
    const fs::path elsewhere = tree.dir.write("elsewhere", "kept\n");
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::string named;
    } spoilers[] = {
        {"FolderAboveOpenToOthers",
         [this] { fs::permissions(tree.state.parent_path(), fs::perms(0777)); },
         "; the wrong answers of every user still count: clear them with pwprompt-passwd --reset-failures --all\n"},
        {"ARecordThatIsAFolder",
         [this] { fs::create_directory(record_of(other)); },
         record_of(other).string() + ": is not a regular file, no record made by pwprompt; left as it is"},
        {"AHardLinkAtARecordsName",
         [&, this] { fs::create_hard_link(elsewhere, record_of(other)); },
         record_of(other).string() + ": is a file with 2 names (hard links), no record made by pwprompt; left as it is"},
    };
    for (const auto& spoiler : spoilers) {
        SCOPED_TRACE(spoiler.name);
        spoiler.spoil();
        const auto changed = test::run(
            test::Command{{"setsid", "-w", tree.passwd.string(), "--stdin"}, "Jt6@Xm3Bv8-Ls\n", tree.own_setting()});
        EXPECT_EQ(changed.exit_code, 0) << changed.err;
        EXPECT_EQ(changed.out.rfind(test::text::changed, 0), 0u) << changed.out;
        EXPECT_EQ(changed.err.rfind("pwprompt-passwd: ", 0), 0u) << changed.err;
        EXPECT_NE(changed.err.find(spoiler.named), std::string::npos) << changed.err;
        EXPECT_EQ(std::count(changed.err.begin(), changed.err.end(), '\n'), 1) << changed.err;
        EXPECT_EQ(test::read_file(elsewhere), "kept\n");
        fs::permissions(tree.state.parent_path(), fs::perms(0755));
        fs::remove(record_of(other));
    }
}

TEST_F(WrongAnswers, RootIsNotSlowed) {
    for (int i = 0; i < 5; ++i) {
        const auto result = test::run(test::Command{{tree.pwprompt.string()}, std::string(wrong_word) + "\n", tree.own_setting()});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, test::text::prompt + test::text::wrong + "\n" + test::text::pause + "\n");
    }
    EXPECT_TRUE(fs::is_empty(tree.state));
}

// Kept from the user: the folder is closed to those out of the group, and
// the group is gone before the prompt.
TEST_F(WrongAnswers, TheUserCannotChangeOrRemoveTheRecord) {
    expect_judged_at_once(one, 1);
    const fs::path record = record_of(one);
    const std::string before = test::read_file(record);
    ASSERT_TRUE(is_record(before)) << before;
    EXPECT_NE(test::run(as(one, {"sh", "-c", "echo 0 0 >" + record.string()})).exit_code, 0);
    EXPECT_NE(test::run(as(one, {"rm", "-f", record.string()})).exit_code, 0);
    EXPECT_NE(test::run(as(one, {"chmod", "666", record.string()})).exit_code, 0);
    EXPECT_EQ(test::read_file(record), before);
    struct stat status {};
    ASSERT_EQ(lstat(record.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
}

// Root's view: each user with wrong answers in a row, one line each, and
// a reset that clears one user alone.
TEST_F(WrongAnswers, FailuresAreListedAndOneUserReset) {
    EXPECT_EQ(passwd({"--failures"}).out, "pwprompt-passwd: no wrong answers are kept\n");
    expect_judged_at_once(one, 3);
    for (const int seconds : {1, 2}) {
        EXPECT_TRUE(matches(answer(one, wrong_word).err, waiting_line(seconds + 2, seconds)));
    }
    expect_judged_at_once(other, 1);
    const std::string one_line = one.name() + " +" + std::to_string(one.uid()) + " +5 +" + date_time + " +" + date_time;
    const std::string other_line = other.name() + " +" + std::to_string(other.uid()) + " +1 +" + date_time + " +-";
    const auto listed = passwd({"--failures"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(matches(listed.out, one_line + "\n" + other_line + "\n") ||
                matches(listed.out, other_line + "\n" + one_line + "\n"))
        << listed.out;
    EXPECT_TRUE(matches(passwd({"--failures", one.name()}).out, one_line + "\n"));

    const auto reset = passwd({"--reset-failures", one.name()});
    EXPECT_EQ(reset.exit_code, 0) << reset.err;
    EXPECT_EQ(reset.out, "pwprompt-passwd: wrong answers of " + who(one) + " cleared (5 in a row)\n");
    EXPECT_TRUE(matches(passwd({"--failures"}).out, other_line + "\n"));
    expect_judged_at_once(one, 3);
}

// An ordinary user reads the records only through the group, and then
// sees their own alone; without it, the refusal names root.
TEST_F(WrongAnswers, AnOrdinaryUserSeesOnlyTheirOwn) {
    const test::MadeUser member(test::protecting_group_name);
    ASSERT_TRUE(member.made());
    const std::string ones = "4 " + std::to_string(now_millis());
    put_record(one, ones);
    put_record(other, "6 " + std::to_string(now_millis()));
    const fs::path members = tree.state / std::to_string(member.uid());
    test::write_setting(members, "7 " + std::to_string(now_millis()));
    give(members, member.uid(), group);
    fs::permissions(members, fs::perms(0660));
    test::Command command{{"setpriv", "--reuid=" + std::to_string(member.uid()),
                           "--regid=" + std::to_string(member.gid()), "--init-groups", tree.passwd.string(),
                           "--failures"},
                          "", tree.own_setting()};
    const auto own = test::run(command);
    EXPECT_EQ(own.exit_code, 0) << own.err;
    EXPECT_TRUE(matches(own.out, member.name() + " +" + std::to_string(member.uid()) + " +7 +" + date_time + " +" +
                                     date_time + "\n"))
        << own.out;
    command.argv.push_back(one.name());
    const auto others = test::run(command);
    EXPECT_EQ(others.exit_code, 1);
    EXPECT_EQ(others.out, "");
    EXPECT_NE(others.err.find("sudo pwprompt-passwd --failures"), std::string::npos) << others.err;

    const auto outside = passwd({"--failures"}, &one);
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_EQ(outside.out, "");
    EXPECT_NE(outside.err.find("sudo pwprompt-passwd --failures"), std::string::npos) << outside.err;
    const auto reset = passwd({"--reset-failures", one.name()}, &one);
    EXPECT_EQ(reset.exit_code, 1);
    EXPECT_NE(reset.err.find("run it as root: sudo pwprompt-passwd --reset-failures"), std::string::npos) << reset.err;
    EXPECT_EQ(test::read_file(record_of(one)), ones + "\n");
}

// The record another account left under the same user id, as after
// userdel and useradd, is no record of this one.
TEST_F(WrongAnswers, ANewAccountWithTheSameIdStartsAfresh) {
    expect_judged_at_once(other, 3);
    EXPECT_TRUE(matches(answer(other, wrong_word).err, waiting_line(3, 1)));
    fs::rename(record_of(other), record_of(one));
    give(record_of(one), one.uid(), group);
    expect_judged_at_once(one, 3);
    EXPECT_EQ(passwd({"--failures", other.name()}).out,
              "pwprompt-passwd: no wrong answers of " + who(other) + " are kept\n");
}

// A copy made setuid root reads a setting only root may read; it is
// refused before the prompt, never left to judge answers unslowed.
TEST_F(WrongAnswers, ASetuidRootCopyIsRefusedBeforeThePrompt) {
    give(tree.setting, 0, 0);
    fs::permissions(tree.setting, fs::perms(0600));
    give(tree.pwprompt, 0, 0);
    fs::permissions(tree.pwprompt, fs::perms(04755));
    for (int i = 0; i < 4; ++i) {
        const auto result = answer(one, wrong_word, 20);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        const std::string err = test::without_sanitizer_lines(result.err);
        EXPECT_EQ(err.rfind("pwprompt: " + tree.pwprompt.string() + ": is set-user-id", 0), 0u) << err;
        EXPECT_NE(err.find("protect-install"), std::string::npos) << err;
    }
}

// With 9 wrong answers in a row the tenth makes the record a digit longer;
// a file-size limit, with SIGXFSZ ignored, cuts that write at each length
// in turn. Every cut leaves the user at least as slowed: the run ends
// before its prompt and the record counts 10 or as damaged, never fewer,
// never another account's.
TEST_F(WrongAnswers, AWriteCutShortByAFileSizeLimitNeverForgives) {
    const std::string hour_ago = std::to_string(now_millis() - 3600 * 1000);
    std::size_t limit = 0;
    for (;; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // An older line of 8, so that one answer writes the current form.
        put_record(one, "8 " + hour_ago + " " + one.name());
        ASSERT_EQ(answer(one, wrong_word, 20).exit_code, 0);
        ASSERT_EQ(listed_count(passwd({"--failures", one.name()}).out), "9");
        // Written whole, the record holds the run to its slot, 64 s on.
        auto command = as(one, {tree.pwprompt.string()}, std::string(wrong_word) + "\n");
        command.argv.insert(command.argv.begin(), {"timeout", "3", "sh", "-c",
                                                   "trap '' XFSZ; exec prlimit --fsize=\"$0\" \"$@\"",
                                                   std::to_string(limit)});
        const auto cut = test::run(command);
        const bool whole = cut.exit_code == 124;
        EXPECT_EQ(listed_count(passwd({"--failures", one.name()}).out), whole ? "10" : "damaged") << cut.err;
        if (whole || limit > 400) {
            EXPECT_EQ(cut.err.rfind("pwprompt: 9" + waits, 0), 0u) << cut.err;
            break;
        }
        EXPECT_EQ(cut.exit_code, 1);
        EXPECT_EQ(cut.out, "");
        EXPECT_NE(cut.err.find(record_of(one).string() + ": File too large; the record now counts as damaged\n"),
                  std::string::npos)
            << cut.err;
    }
    EXPECT_EQ(limit, test::read_file(record_of(one)).size());
}

// The listing states facts: a user who is not slowed has no time of a
// next answer, so the same listing seconds later is the same, and one who
// is slowed keeps the time the slot was reserved for; users by id.
TEST_F(WrongAnswers, TheListingTwiceSecondsApartIsTheSame) {
    expect_judged_at_once(one, 1);
    put_record(other, "8 " + std::to_string(now_millis()) + " " + other.name());
    const auto first = passwd({"--failures"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto second = passwd({"--failures"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    const auto line = [](const test::MadeUser& user, const std::string& count, const std::string& next) {
        return user.name() + " +" + std::to_string(user.uid()) + " +" + count + " +" + date_time + " +" + next + "\n";
    };
    const test::MadeUser& lower = one.uid() < other.uid() ? one : other;
    const test::MadeUser& higher = one.uid() < other.uid() ? other : one;
    EXPECT_TRUE(matches(first.out, line(lower, &lower == &one ? "1" : "8", &lower == &one ? "-" : date_time) +
                                       line(higher, &higher == &one ? "1" : "8", &higher == &one ? "-" : date_time)))
        << first.out;
}

// On a terminal the listing has a heading above its columns.
TEST_F(WrongAnswers, TheListingHasAHeadingOnATerminal) {
    expect_judged_at_once(one, 1);
    test::Pty pty(test::Command{{tree.passwd.string(), "--failures"}, "", tree.own_setting()});
    pty.read_to_end();
    EXPECT_EQ(pty.wait(), 0);
    EXPECT_TRUE(matches(pty.text(), "user +id +wrong +latest wrong answer +next judged at\r\n" + one.name() + " +" +
                                        std::to_string(one.uid()) + " +1 +" + date_time + " +-\r\n"))
        << pty.text();
}

// Each reset says what it did, the forgiven records emptied and the
// others kept.
struct Reset {
    const char* name;
    std::vector<std::string> one_has, other_has;  // a line, "" for an empty file; nothing for none
    std::vector<std::string> words;               // ONE stands for the first user's name
    int exit_code;
    std::string said;  // ONE and OTHER stand for the users as replies name them
    bool forgiven_one, forgiven_other;
};

void PrintTo(const Reset& value, std::ostream* out) { *out << value.name; }

const std::string recent = "5 " + std::to_string(now_millis());

const Reset resets[] = {
    {"ARecord", {recent}, {recent}, {"ONE"}, 0, "pwprompt-passwd: wrong answers of ONE cleared (5 in a row)\n", true,
     false},
    {"NoRecord", {}, {recent}, {"ONE"}, 0, "pwprompt-passwd: no wrong answers of ONE are kept\n", false, false},
    {"AnEmptiedRecord", {""}, {}, {"ONE"}, 0, "pwprompt-passwd: no wrong answers of ONE are kept\n", false, false},
    {"ADamagedRecord", {"garbage"}, {}, {"ONE"}, 0, "pwprompt-passwd: the damaged record of ONE cleared\n", true,
     false},
    {"EveryUser", {recent}, {"garbage"}, {"--all"}, 0, "pwprompt-passwd: wrong answers of 2 users cleared\n", true,
     true},
    {"EveryUserWithNone", {""}, {}, {"--all"}, 0, "pwprompt-passwd: no wrong answers were kept\n", false, false},
    {"NoUser", {recent}, {}, {}, 2, "", false, false},
};

class Resets : public WrongAnswers, public testing::WithParamInterface<Reset> {
protected:
    std::string spelled(std::string text) const {
        for (const auto& [token, user] : {std::pair{"ONE", &one}, std::pair{"OTHER", &other}}) {
            for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
                text.replace(at, std::string(token).size(), who(*user));
            }
        }
        return text;
    }
};

TEST_P(Resets, SayWhatTheyDid) {
    const Reset& row = GetParam();
    for (const auto& [user, has] : {std::pair{&one, &row.one_has}, std::pair{&other, &row.other_has}}) {
        if (!has->empty()) {
            put_record(*user, has->front());
        }
    }
    std::vector<std::string> words{"--reset-failures"};
    for (const std::string& word : row.words) {
        words.push_back(word == "ONE" ? one.name() : word);
    }
    const auto reset = passwd(words);
    EXPECT_EQ(reset.exit_code, row.exit_code) << reset.err;
    EXPECT_EQ(reset.out, spelled(row.said));
    if (row.exit_code == 2) {
        EXPECT_EQ(reset.err, "pwprompt-passwd: --reset-failures: no user named: name one (an account name, or '#' "
                             "and a user id), or --all for every user\n");
    } else {
        EXPECT_EQ(reset.err, "");
    }
    for (const auto& [user, forgiven, has] : {std::tuple{&one, row.forgiven_one, &row.one_has},
                                              std::tuple{&other, row.forgiven_other, &row.other_has}}) {
        const std::string kept = has->empty() ? "" : has->front().empty() ? "" : has->front() + "\n";
        EXPECT_EQ(fs::exists(record_of(*user)) ? test::read_file(record_of(*user)) : "", forgiven ? "" : kept)
            << user->name();
    }
}

INSTANTIATE_TEST_SUITE_P(Records, Resets, testing::ValuesIn(resets),
                         [](const auto& info) { return std::string(info.param.name); });

// What the reset leaves alone: a hard link at a record's name, which would
// empty another file, and a records folder that is another user's link.
TEST_F(WrongAnswers, TheResetLeavesAloneWhatPwpromptDidNotMake) {
    const fs::path elsewhere = tree.dir.write("elsewhere", "kept\n");
    fs::create_hard_link(elsewhere, record_of(one));
    EXPECT_EQ(listed_count(passwd({"--failures", one.name()}).out), "damaged");
    const auto linked = passwd({"--reset-failures", one.name()});
    EXPECT_EQ(linked.exit_code, 1);
    EXPECT_EQ(linked.out, "");
    EXPECT_EQ(linked.err, "pwprompt-passwd: " + record_of(one).string() +
                              ": is a file with 2 names (hard links), no record made by pwprompt; left as it is: look "
                              "at it, then remove it, and pwprompt makes the record of " + who(one) + " anew\n");
    EXPECT_EQ(test::read_file(elsewhere), "kept\n");
    EXPECT_EQ(fs::hard_link_count(elsewhere), 2u);
    fs::remove(record_of(one));

    put_record(one, recent);
    const fs::path real = tree.state.string() + ".real";
    fs::rename(tree.state, real);
    fs::create_directory_symlink(real.filename(), tree.state);
    give(tree.state, other.uid(), static_cast<gid_t>(-1));
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--failures"}, {"--reset-failures", one.name()}, {"--reset-failures", "--all"}}) {
        const auto refused = passwd(words);
        EXPECT_EQ(refused.exit_code, 1) << words.back();
        EXPECT_EQ(refused.out, "") << words.back();
        EXPECT_EQ(refused.err.rfind("pwprompt-passwd: " + tree.state.string(), 0), 0u) << refused.err;
    }
    EXPECT_EQ(test::read_file(real / std::to_string(one.uid())), recent + "\n");
}

// "#" and a number is that user id; a bare number an account of that name
// first. Replies name both the account and its id.
TEST_F(WrongAnswers, AnAccountNamedWithAnothersIdIsToldApart) {
    const std::string numeric = std::to_string(one.uid());
    if (std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + numeric + " 2>/dev/null").c_str()) !=
        0) {
        GTEST_SKIP() << "needs root and useradd, to make an account named " << numeric;
    }
    // Removed however the test ends.
    const struct Account {
        std::string name;
        ~Account() {
            [[maybe_unused]] const int removed = std::system(("userdel " + name + " 2>/dev/null").c_str());
        }
    } account{numeric};
    const struct passwd* entry = getpwnam(numeric.c_str());
    ASSERT_NE(entry, nullptr);
    const std::string named = numeric + " (" + std::to_string(entry->pw_uid) + ")";
    put_record(one, recent);
    const auto by_id = passwd({"--failures", "#" + numeric});
    const auto by_name = passwd({"--failures", numeric});
    const auto reset_by_name = passwd({"--reset-failures", numeric});
    const auto reset_by_id = passwd({"--reset-failures", "#" + numeric});
    EXPECT_EQ(listed_count(by_id.out), "5") << by_id.out << by_id.err;
    EXPECT_EQ(by_name.out, "pwprompt-passwd: no wrong answers of " + named + " are kept\n") << by_name.err;
    EXPECT_EQ(reset_by_name.out, "pwprompt-passwd: no wrong answers of " + named + " are kept\n") << reset_by_name.err;
    EXPECT_EQ(reset_by_id.out, "pwprompt-passwd: wrong answers of " + who(one) + " cleared (5 in a row)\n")
        << reset_by_id.err;
    EXPECT_EQ(passwd({"--failures", "#4294967296"}).err, "pwprompt-passwd: --failures: no such user\n");
}

// The kernel's account of a traced process's system call
// (PTRACE_GET_SYSCALL_INFO), as <linux/ptrace.h> lays it out.
struct SyscallInfo {
    std::uint8_t op;
    std::uint8_t pad[3];
    std::uint32_t arch;
    std::uint64_t instruction_pointer;
    std::uint64_t stack_pointer;
    union {
        struct {
            std::uint64_t nr;
            std::uint64_t args[6];
        } entry;
        struct {
            std::int64_t rval;
            std::uint8_t is_error;
        } exit;
    };
};

// The command run and traced until its first flock(LOCK_EX) has taken the
// lock, then stopped there with SIGSTOP and let go: as a user's run
// stopped at the worst moment. 0 where this process may not trace.
pid_t stopped_holding_its_lock(const test::Command& command) {
    const test::Exec exec(command.argv, command.environment);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(126);
        }
        raise(SIGSTOP);
        exec.replace_child();
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        return 0;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
    bool locking = false;
    for (int passed = 0;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, passed);
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
            throw std::runtime_error("the traced run ended before it took its lock");
        }
        passed = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            passed = status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
            continue;
        }
        SyscallInfo info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
        if (info.op == 1) {
            locking = info.entry.nr == SYS_flock && (info.entry.args[1] & LOCK_EX) != 0;
        } else if (info.op == 2 && locking && info.exit.rval == 0) {
            break;
        }
    }
    kill(pid, SIGSTOP);
    ptrace(PTRACE_DETACH, pid, nullptr, 0);
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
        throw std::runtime_error("the traced run did not stop");
    }
    return pid;
}

// A user's run stopped while it holds its lock: root's listing, reset and
// password change each end within a few seconds, naming the record; the
// password is changed all the same.
TEST_F(WrongAnswers, ARunStoppedWhileItHoldsItsLockHoldsUpNoneOfRootsCommands) {
    expect_judged_at_once(one, 1);
    const pid_t stopped = stopped_holding_its_lock(as(one, {tree.pwprompt.string()}));
    if (stopped == 0) {
        GTEST_SKIP() << "needs root's power to trace a process, which this process lacks";
    }
    const std::string record = record_of(one).string();
    const auto bounded = [this](std::vector<std::string> words, const std::string& input = {}) {
        words.insert(words.begin(), {"timeout", "30", tree.passwd.string()});
        return test::run(test::Command{words, input, tree.own_setting()});
    };
    const auto listed = bounded({"--failures"});
    const auto reset = bounded({"--reset-failures", one.name()});
    const auto changed = bounded({"--stdin"}, "Jt6@Xm3Bv8-Ls\n");
    kill(stopped, SIGKILL);
    waitpid(stopped, nullptr, 0);
    const std::string held = "pwprompt-passwd: " + record + ": locked for 3 s by a run of pwprompt, which may be stopped";
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(listed.err, held + "; not read: try again once that run ends\n");
    EXPECT_EQ(reset.exit_code, 1);
    EXPECT_EQ(reset.err, held + "; not cleared: try again once that run ends\n");
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(changed.out.rfind(test::text::changed, 0), 0u) << changed.out;
    EXPECT_EQ(changed.err, held + "; the wrong answers of " + who(one) +
                               " still count: clear them with pwprompt-passwd --reset-failures " + one.name() + "\n");
    EXPECT_EQ(listed_count(passwd({"--failures"}).out), "1");
}

// What lies under a user's record name that no run of pwprompt made, in
// the folder's group.
struct Damage {
    const char* name;
    void (*make)(const fs::path& record, const fs::path& elsewhere, uid_t other, gid_t group);
};

void PrintTo(const Damage& value, std::ostream* out) { *out << value.name; }

const Damage damages[] = {
    {"Garbage", [](const fs::path& record, const fs::path&, uid_t, gid_t group) {
         test::write_setting(record, "garbage");
         give(record, 0, group);
         fs::permissions(record, fs::perms(0660));
     }},
    {"ARecordTheGroupCannotWrite", [](const fs::path& record, const fs::path&, uid_t, gid_t group) {
         test::write_setting(record, "0 0");
         give(record, 0, group);
         fs::permissions(record, fs::perms(0640));
     }},
    {"ALinkToAnotherFile", [](const fs::path& record, const fs::path& elsewhere, uid_t, gid_t group) {
         fs::create_symlink(elsewhere, record);
         give(record, 0, group);
     }},
    {"AnotherUsersFile", [](const fs::path& record, const fs::path&, uid_t other, gid_t group) {
         test::write_setting(record, "0 0");
         give(record, other, group);
         fs::permissions(record, fs::perms(0660));
     }},
};

class Damaged : public WrongAnswers, public testing::WithParamInterface<Damage> {};

// The longest delay, and a record written anew in its place; nothing
// elsewhere changes.
TEST_P(Damaged, GivesTheLongestDelay) {
    const fs::path elsewhere = tree.dir.write("elsewhere", "kept\n");
    const fs::path record = record_of(one);
    GetParam().make(record, elsewhere, other.uid(), group);
    const auto result = answer(one, wrong_word, 2);
    EXPECT_EQ(result.exit_code, 124);
    EXPECT_TRUE(matches(result.err, damaged_line(one.name()))) << result.err;
    EXPECT_FALSE(fs::is_symlink(record));
    EXPECT_TRUE(is_record(test::read_file(record))) << test::read_file(record);
    EXPECT_EQ(test::read_file(elsewhere), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Record, Damaged, testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

// The state folder as it may be found; each is refused before the prompt,
// naming the way to mend it.
struct Folder {
    const char* name;
    void (*change)(const fs::path& folder, uid_t user, uid_t other);
};

void PrintTo(const Folder& value, std::ostream* out) { *out << value.name; }

const Folder folders[] = {
    {"Missing", [](const fs::path& folder, uid_t, uid_t) { fs::remove(folder); }},
    {"OpenToOthers", [](const fs::path& folder, uid_t, uid_t) { fs::permissions(folder, fs::perms(0777)); }},
    {"TheUsers", [](const fs::path& folder, uid_t user, uid_t) { give(folder, user, static_cast<gid_t>(-1)); }},
    {"AnotherGroups", [](const fs::path& folder, uid_t, uid_t) {
         give(folder, 0, 0);
         fs::permissions(folder, fs::perms(0770));
     }},
    {"AnotherUsersLink", [](const fs::path& folder, uid_t, uid_t other) {
         fs::rename(folder, folder.string() + ".real");
         fs::create_directory_symlink(folder.filename().string() + ".real", folder);
         give(folder, other, static_cast<gid_t>(-1));
     }},
};

class StateFolder : public WrongAnswers, public testing::WithParamInterface<Folder> {};

TEST_P(StateFolder, IsRefusedBeforeThePrompt) {
    GetParam().change(tree.state, one.uid(), other.uid());
    const auto result = answer(one, right_word, 20);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("pwprompt: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(tree.state.string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("; mend with " PWPROMPT_REPAIR "\n"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Protected, StateFolder, testing::ValuesIn(folders),
                         [](const auto& info) { return std::string(info.param.name); });

// Whoever may read the setting may search it elsewhere: without the group
// nothing is slowed and nothing is written.
TEST(Unprotected, WrongAnswersAreNotSlowedAndNothingIsWritten) {
    const test::Tree tree;
    fs::permissions(tree.dir.path(), fs::perms(0755));
    test::write_setting(tree.setting, test::cheap_hash(right_word));
    const passwd* nobody = getpwnam("nobody");
    const bool as_nobody = nobody != nullptr && test::can_run_as(nobody->pw_uid, nobody->pw_gid);
    std::vector<std::string> argv{tree.pwprompt.string()};
    if (as_nobody) {
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    }
    for (int i = 0; i < 5; ++i) {
        const auto result = test::run(test::Command{argv, std::string(wrong_word) + "\n", tree.own_setting()});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, test::text::prompt + test::text::wrong + "\n" + test::text::pause + "\n");
    }
    EXPECT_FALSE(fs::exists(tree.dir.path() / "var"));
}

}  // namespace
