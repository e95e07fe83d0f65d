#include "platform/process_services.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/os_error.h"

namespace brindlex {

pid_t LinuxProcessServices::current_pid() { return ::getpid(); }

pid_t LinuxProcessServices::responsible_pid(pid_t) {
  // Linux has no notion of a process responsible for another's privacy prompts.
  return 0;
}

std::optional<std::string> LinuxProcessServices::environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

Status LinuxProcessServices::set_environment_variable(const std::string& name,
                                                      const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return fail(os_error_text(errno));
  return Status::success();
}

std::optional<std::string> LinuxProcessServices::executable_path() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Status LinuxProcessServices::replace_process_image(const std::string& path, char* const argv[],
                                                   char* const envp[]) {
  ::execve(path.c_str(), argv, envp);
  return fail(os_error_text(errno));
}

const std::filesystem::path& application_file() {
  static const std::filesystem::path file = [] {
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && appimage[0] == '/')
      return std::filesystem::path(appimage);
    LinuxProcessServices services;
    return std::filesystem::path(services.executable_path().value_or(std::string()));
  }();
  return file;
}

Status restart_program(const std::filesystem::path& file) {
  if (file.empty()) return fail("the application's file is not known");
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (arguments.empty()) arguments.push_back(file.filename().string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(file.c_str(), argv.data());
  return fail("cannot start " + file.string() + ": " + os_error_text(errno));
}

}  // namespace brindlex
