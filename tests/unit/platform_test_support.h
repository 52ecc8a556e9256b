// Helpers of the DOS layer's tests: a scratch directory tree on the host, and a child process
// that runs a piece of the program with its own standard input and output, so that exits,
// keys and console bytes can be checked from outside.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/messages.h"
#include "platform/dos.h"

// The endings the program gives the DOS layer at its start.
inline constexpr DosEndings kProgramEndings = {MessageTexts[kWriteFailedStatus], kWriteFailedStatus,
                                               kInterruptedStatus};

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char templ[] = "/tmp/qxmcp-platform-XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made != nullptr ? std::filesystem::canonical(made).string() : std::string();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // Read-only files and directories must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void WriteHostFile(const std::string& path, std::string_view bytes = "x") {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) {}
    close(fd);
  }
}

inline std::string ReadHostFile(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return bytes;
}

// Starts the DOS machine with the environment as it stands and the working directory `cwd`.
inline std::vector<std::string> StartIn(const std::string& cwd, std::vector<std::string> words = {}) {
  if (chdir(cwd.c_str()) != 0) return {};
  std::vector<char*> argv;
  static char program[] = "/usr/local/bin/qxmcp";
  argv.push_back(program);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return DosStartup(static_cast<int>(argv.size() - 1), argv.data(), kProgramEndings);
}

// Clears every drive mapping variable, so that each test starts from Z: alone.
inline void ClearDriveVariables() {
  std::string name = "QXMCP_DRIVE_A";
  for (char letter = 'A'; letter <= 'Y'; ++letter) {
    name.back() = letter;
    unsetenv(name.c_str());
  }
}

struct ChildResult {
  int Status = -1;     // exit status, or 128 + the signal that ended the child
  std::string Output;  // every byte the child wrote to standard output
};

// Starts `body` in a child process whose standard input, output and error are `in`, `out`
// and `err` (-1 leaves the test's own). In the child these descriptors are closed once put in
// place, and so are `parentEnds`, the pipe ends the parent keeps, so that the child never
// holds its own input open. A body that returns ends the child with status 0 after the
// program's normal end; DosExit inside the body ends it with its own status.
inline pid_t StartChild(const std::function<void()>& body, int in, int out, int err = -1,
                        std::initializer_list<int> parentEnds = {}) {
  std::fflush(nullptr);  // nothing buffered in the test is written twice
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int given[] = {in, out, err};
  for (int n = 0; n < 3; ++n) {
    if (given[n] >= 0 && given[n] != targets[n]) dup2(given[n], targets[n]);
  }
  for (const int fd : given) {
    if (fd > STDERR_FILENO) close(fd);
  }
  for (const int fd : parentEnds) close(fd);
  body();
  std::exit(0);
}

// Waits for the child to end: its exit status, or 128 + the signal that ended it.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every byte that can be read from `fd` until its end; the descriptor is closed after.
inline std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return bytes;
}

// Runs `body` in a child whose standard input is `input` (through a pipe) and whose
// standard output is captured. A body that returns ends the child with status 0 after the
// program's normal end; DosExit inside the body ends it with its own status.
inline ChildResult RunChild(const std::function<void()>& body, std::string_view input = {}) {
  ChildResult result;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return result;
  const pid_t pid = StartChild(body, in[0], out[1], -1, {in[1], out[0]});
  close(in[0]);
  close(out[1]);
  // The child may have ended before it reads its input; the write then fails with EPIPE
  // instead of ending the test by SIGPIPE.
  void (*const previous)(int) = signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {}
  signal(SIGPIPE, previous);
  close(in[1]);
  result.Output = ReadToEnd(out[0]);
  result.Status = WaitForChild(pid);
  return result;
}
