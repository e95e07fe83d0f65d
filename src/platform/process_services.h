#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace brindlex {

// The process services that the start-up re-launch needs. Abstract so that the re-launch
// decisions can be tested with a fake that names another responsible process; the real
// layer for Linux is LinuxProcessServices below. Everything here runs on the main thread
// before any other thread exists.
class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  // This process's id.
  virtual pid_t current_pid() = 0;

  // The process that the system holds responsible for pid's privacy prompts; a value below
  // 1 when there is none or it cannot be told.
  virtual pid_t responsible_pid(pid_t pid) = 0;

  // The raw bytes of an environment variable, or nothing when it is not present (an empty
  // value is present).
  virtual std::optional<std::string> environment_variable(const std::string& name) = 0;

  // Sets an environment variable, replacing any value; the system's error text on failure.
  virtual Status set_environment_variable(const std::string& name, const std::string& value) = 0;

  // The path of the running executable as the system recorded it, or nothing when it
  // cannot be had.
  virtual std::optional<std::string> executable_path() = 0;

  // Replaces the process image with path, run with argv and envp (both ending in a null
  // pointer), keeping the process id. Returns only when that failed, with the system's
  // error text.
  virtual Status replace_process_image(const std::string& path, char* const argv[],
                                       char* const envp[]) = 0;
};

// Linux: no service names a responsible process, so responsible_pid reports none; the
// executable is /proc/self/exe and the image is replaced with execve.
class LinuxProcessServices : public ProcessServices {
 public:
  pid_t current_pid() override;
  pid_t responsible_pid(pid_t pid) override;
  std::optional<std::string> environment_variable(const std::string& name) override;
  Status set_environment_variable(const std::string& name, const std::string& value) override;
  std::optional<std::string> executable_path() override;
  Status replace_process_image(const std::string& path, char* const argv[],
                               char* const envp[]) override;
};

// The one file that is the whole application on disk: the AppImage that $APPIMAGE names when
// it is an absolute path, else the running executable. Settled at the first call, which main
// makes at start-up: once an update has replaced the file, /proc/self/exe names the old,
// deleted one. Empty when it cannot be told.
const std::filesystem::path& application_file();

// Starts file afresh in this process (the process id stays) with the arguments this process
// was started with, unchanged, and the current environment. Returns only when that failed,
// with the error text.
Status restart_program(const std::filesystem::path& file);

}  // namespace brindlex
