// kalo-relay as a program: it says where it listens, pairs players there, ends on SIGTERM,
// and a bad command line ends it with its usage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "net/room_code.h"
#include "net_clients.h"

// Runs the relay executable as a child process and checks it from outside, by its output, its exit
// status and what clients see over real connections. The relay prints its port on standard output,
// the test reads that line, and the clients connect to it. Output and errors come through separate
// pipes that see end of file once the child is gone, so a test waits for the exit first and reads
// the errors after.
extern char** environ;

namespace kalo::net::test {
namespace {

// The program running, its output read through pipes.
class Program {
public:
    // The pipes are close-on-exec, so the child keeps only the copies made as descriptors 1 and 2.
    // The parent closes its own write ends after the spawn; otherwise reads here would never reach
    // end of file.
    explicit Program(const std::vector<std::string>& args) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The pointers borrow from args, which outlives the spawn call; the list must end with a
        // null.
        std::vector<char*> argv{const_cast<char*>(KALO_RELAY_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, KALO_RELAY_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        // Wait sets pid_ to -1, so a child already reaped is not signalled again; kill with -1
        // would reach every process it may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(out_);
        ::close(err_);
    }

    // The next line of its output, or nothing when it ended or the deadline passed.
    std::optional<std::string> Line() {
        std::string line;
        const Clock::time_point deadline = Clock::now() + kPatience;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            // The deadline covers the whole line, so each poll gets only the time still left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char c = 0;
            // One byte at a time leaves whatever follows the newline in the pipe for the next
            // call. At end of file an unfinished line is given up.
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line.push_back(c);
        }
    }
    // Its exit status (-1 for a signal), once it ends.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    // Blocks until the child's end of the pipe closes; what it wrote stays readable after Wait.
    std::string Errors() {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

uint16_t ListeningPort(Program& relay) {
    const std::optional<std::string> line = relay.Line();
    // EXPECT, since ASSERT cannot be used in a function that returns a value; callers see 0 for
    // failure.
    EXPECT_TRUE(line);
    if (!line || !line->starts_with("listening on ")) {
        ADD_FAILURE() << line.value_or("(nothing)");
        return 0;
    }
    // "listening on " is 13 characters; stoi stops at the first character after the digits.
    return static_cast<uint16_t>(std::stoi(line->substr(13)));
}

TEST(RelayProgram, SaysWhereItListensPairsPlayersAndEndsOnSigterm) {
    const struct {
        std::vector<std::string> args;
        // Counts the prefix too: "KX" and six letters make 8.
        std::size_t codeLength;
        const char* prefix;
    } cases[] = {
        {{"--port", "0"}, 6, ""},
        {{"--bind", "127.0.0.1", "--port", "0", "--prefix", "KX"}, 8, "KX"},
    };
    for (const auto& c : cases) {
        Program relay(c.args);
        const uint16_t port = ListeningPort(relay);
        ASSERT_NE(port, 0);
        std::unique_ptr<RelayClient> host = RelayClient::Host(port);
        ASSERT_TRUE(host->Await(RelayClient::Type::RoomCode));
        EXPECT_EQ(host->Code().size(), c.codeLength);
        EXPECT_TRUE(host->Code().starts_with(c.prefix));
        std::unique_ptr<RelayClient> guest = RelayClient::Join(port, host->Code());
        ASSERT_TRUE(guest->Await(RelayClient::Type::Joined));
        host->Send(Kind::Start, Numbered(1, 1));
        ASSERT_TRUE(guest->AwaitMatch(1));
        EXPECT_EQ(guest->match[0], (Message{Kind::Start, Numbered(1, 1)}));
        relay.Signal(SIGTERM);
        // Status 0 shows the program ended by itself; death by the signal would give -1.
        EXPECT_EQ(relay.Wait(), 0);
        EXPECT_TRUE(guest->AwaitClosed());
    }
}

TEST(RelayProgram, ABadCommandLineEndsItWithOneLine) {
    // Stays alive through the whole test, so its port is still taken when the last case asks for
    // it.
    Program holder({"--port", "0"});
    const uint16_t taken = ListeningPort(holder);
    const struct {
        std::vector<std::string> args;
        // 2 when the arguments themselves are refused, 1 when they are read but listening fails.
        int status;
        const char* says;
    } cases[] = {
        {{"--port"}, 2, "usage: kalo-relay"},
        {{"--port", "70000"}, 2, "usage: kalo-relay"},
        {{"--port", "-1"}, 2, "usage: kalo-relay"},
        {{"--port", "12a"}, 2, "usage: kalo-relay"},
        {{"--bogus", "1"}, 2, "usage: kalo-relay"},
        {{"--max-rooms", "x"}, 2, "usage: kalo-relay"},
        {{"extra"}, 2, "usage: kalo-relay"},
        {{"--prefix", "I"}, 2, "a prefix is one or two of the letters"},
        {{"--prefix", "KXM"}, 2, "a prefix is one or two of the letters"},
        {{"--bind", "nowhere"}, 1, "'nowhere' is not an address to listen on"},
        {{"--port", std::to_string(taken)}, 1, "cannot listen on 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        Program relay(c.args);
        EXPECT_FALSE(relay.Line()) << c.args[0];
        EXPECT_EQ(relay.Wait(), c.status) << c.args[0];
        const std::string errors = relay.Errors();
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

} // namespace
} // namespace kalo::net::test
