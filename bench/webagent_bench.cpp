// Replacing a web agent installer the way the update does (a new file beside
// it, renamed over) against `cp` of the same file, which rewrites the target
// in place. Usage: bench_webagent_bench [--mib N] [--rounds K] [--dir DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "release/webagent.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs cp from the PATH and waits for it. The child gets past execlp only if that fails; _Exit
// then ends it without flushing output buffers inherited from the parent, and 127 reaches the
// caller as false. A cp killed by a signal also counts as failed.
bool runCp(const std::string& from, const std::string& to) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = 256;
  int rounds = 3;
  std::string base = fs::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) base = argv[i + 1];
  }
  std::string tmpl = base + "/bv-webagent-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  // Taken only now because mkdtemp has just written the real folder name into tmpl.
  fs::path dir = tmpl;
  std::string src = (dir / "WebAgent_9.9.9_windows_x64.exe").string();
  {
    std::ofstream out(src, std::ios::binary);
    std::vector<char> block(1 << 20);
    // Only the low byte is kept, so the values run 7, 138, 13 and so on and repeat every 256
    // bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
    for (long i = 0; i < mib; ++i) out.write(block.data(), std::streamsize(block.size()));
  }
  std::string ours = (dir / "target_ours.exe").string(), theirs = (dir / "target_cp.exe").string();
  // Index 0 is copyPreserve and index 1 is cp; both start far above any real time, so the first
  // round replaces them.
  double best[2] = {1e9, 1e9};
  // Both targets are new in the first round and are replaced in the later ones.
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    if (auto s = bv::release::copyPreserve(src, ours); !s) {
      std::fprintf(stderr, "copyPreserve: %s\n", s.message().c_str());
      return 1;
    }
    auto t1 = Clock::now();
    // The time for cp includes the fork and the program start, which weigh more the smaller the
    // file.
    if (!runCp(src, theirs)) return 1;
    auto t2 = Clock::now();
    best[0] = std::min(best[0], seconds(t0, t1));
    best[1] = std::min(best[1], seconds(t1, t2));
  }
  // A ratio below 1 means copyPreserve was faster: 0.30 s against 0.40 s prints 0.75.
  std::printf("file %ld MiB, best of %d: copyPreserve %.3f s, cp %.3f s, ratio %.2f\n", mib, rounds, best[0], best[1],
              best[0] / best[1]);
  fs::remove_all(dir);
  return 0;
}
