// ports_list on a machine with 50 more listeners than usual, all opened here on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "command_harness.h"
#include "platform/proc_table.h"
#include "platform/subprocess.h"
#include "workspace/ports.h"

namespace {

using namespace brindlex;

// Opens count listeners on 127.0.0.1 below the ephemeral range; returns their descriptors.
std::vector<int> open_listeners(int count) {
  std::vector<int> fds;
  for (int port = 21000; port < 49000 && static_cast<int>(fds.size()) < count; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 4) == 0)
      fds.push_back(fd);
    else
      ::close(fd);
  }
  return fds;
}

void BM_PortsList50Listeners(benchmark::State& state) {
  const std::vector<int> listeners = open_listeners(50);
  testing::CommandHarness harness;
  std::size_t items = 0;
  for (auto _ : state) {
    const CommandReply reply = harness.call("ports_list", std::string("{}"));
    items = Json::parse(reply.text).size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["listeners_opened"] = static_cast<double>(listeners.size());
  state.counters["items"] = static_cast<double>(items);
  for (int fd : listeners) ::close(fd);
}
BENCHMARK(BM_PortsList50Listeners)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// lsof alone, for comparison: most of a call is lsof's own scan of every descriptor.
void BM_BareLsof(benchmark::State& state) {
  const std::vector<int> listeners = open_listeners(50);
  for (auto _ : state) {
    const Result<SubprocessOutput> run = run_subprocess(
        {"lsof", {"-iTCP", "-sTCP:LISTEN", "-P", "-n", "-F", "pcn"}, ProgramLookup::SearchPath});
    benchmark::DoNotOptimize(run.ok());
  }
  for (int fd : listeners) ::close(fd);
}
BENCHMARK(BM_BareLsof)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of one call: the process snapshot, and the parse of lsof's output.
void BM_ProcessSnapshot(benchmark::State& state) {
  std::size_t processes = 0;
  brindlex::ProcFsProcessTable table;
  for (auto _ : state) processes = table.take_snapshot().size();
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessSnapshot)->Unit(benchmark::kMillisecond);

void BM_ParseLsof1000Listeners(benchmark::State& state) {
  std::string output;
  for (int i = 0; i < 1000; ++i) {
    output += "p" + std::to_string(1000 + i) + "\ncnode\nf" + std::to_string(i % 40) +
              "\nn127.0.0.1:" + std::to_string(3000 + i) + "\nn[::1]:" + std::to_string(3000 + i) +
              "\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(parse_lsof_listeners(output));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_ParseLsof1000Listeners)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
