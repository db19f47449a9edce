// The shell driven through pipes, as a program that waits for each prompt
// before it answers: whatever the shell has printed must reach the pipe
// before the shell waits for input, even when no line end follows it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

class ShellOverPipes {
 public:
  ShellOverPipes() {
    int toShell[2];
    int fromShell[2];
    if (pipe(toShell) != 0 || pipe(fromShell) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toShell[0], STDIN_FILENO);
      dup2(fromShell[1], STDOUT_FILENO);
      dup2(fromShell[1], STDERR_FILENO);
      close(toShell[0]);
      close(toShell[1]);
      close(fromShell[0]);
      close(fromShell[1]);
      execl(ORVEX_SHELL_PATH, ORVEX_SHELL_PATH, static_cast<char *>(nullptr));
      _exit(127);
    }
    close(toShell[0]);
    close(fromShell[1]);
    input_ = toShell[1];
    output_ = fromShell[0];
  }

  ~ShellOverPipes() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0 && input_ >= 0 && output_ >= 0; }

  void Send(const std::string &text) {
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Everything read until the output ends with `ending`, or what came
  // before the shell fell silent for a few seconds.
  std::string ReadUntil(const std::string &ending) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < ending.size() || seen.compare(seen.size() - ending.size(), ending.size(), ending) != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      ssize_t count = read(output_, buffer, sizeof buffer);
      if (count <= 0) break;
      seen.append(buffer, static_cast<size_t>(count));
    }
    return seen;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

TEST(ShellOverPipes, PromptsAndUnendedLinesArriveBeforeTheShellWaits) {
  ShellOverPipes shell;
  ASSERT_TRUE(shell.Started());
  EXPECT_EQ(shell.ReadUntil("ORVEX> "), "         ORVEX (V6.10 07/01/98)\nORVEX> ");

  // A piece without a line end, then the next prompt: both before the
  // shell reads again.
  shell.Send("(printout t \"no line end\")\n");
  EXPECT_EQ(shell.ReadUntil("ORVEX> "), "no line endORVEX> ");

  // A question asked without a line end while the command runs: the
  // answer is only sent once the question has been seen.
  shell.Send("(progn (printout t \"name? \") (read))\n");
  EXPECT_EQ(shell.ReadUntil("name? "), "name? ");
  shell.Send("orvex\n");
  EXPECT_EQ(shell.ReadUntil("ORVEX> "), "orvex\nORVEX> ");

  // Lines written one piece at a time keep their order.
  shell.Send("(loop-for-count (?i 1 3) (printout t \"line \" ?i crlf))\n");
  EXPECT_EQ(shell.ReadUntil("ORVEX> "), "line 1\nline 2\nline 3\nFALSE\nORVEX> ");
}

}  // namespace
