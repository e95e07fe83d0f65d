// A bare reader of a pty, for comparison with the application's terminal pipeline: runs
// `cat /dev/zero | tr '\0' a` on a pseudo-terminal for the given seconds and drains it with
// 16 KiB reads. Prints MB/s.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "10";
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    const std::string command = "timeout " + seconds + " sh -c \"cat /dev/zero | tr '\\0' a\"";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  static char buffer[16384];
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    total += static_cast<std::size_t>(n);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  waitpid(child, nullptr, 0);
  std::printf("bare pty drain, same program, 16 KiB reads: %.1f MB/s (%zu MB in %.1f s)\n",
              static_cast<double>(total) / 1e6 / s, total / 1000000, s);
  return 0;
}
