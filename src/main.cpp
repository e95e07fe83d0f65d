// Process entry. The web-view shell is assembled in app/run_app once it lands.
#include <csignal>
#include <cstdio>

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::fprintf(stderr, "brindlex: the window shell is not part of this build yet\n");
  return 0;
}
