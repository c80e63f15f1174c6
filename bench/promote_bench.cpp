// Promotion of a large repository folder against `cp -r` of the same folder,
// in the same run and on the same file system: a few large RPO-like files and
// many small ones (2 GiB by default). Each round copies with `cp -r` and then
// promotes; the page cache is warm for both after the first round.
//
//   bench_promote_bench [--dir DIR] [--mib N] [--rounds K]
//
// DIR must not be on tmpfs for a fair figure (default /var/tmp/bv-promote-bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "db/database.hpp"
#include "release/promote.hpp"
#include "topology/config_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fills the file from a 1 MiB buffer that is drawn anew for each chunk, so no block repeats
// another. The last chunk is cut to what is left: a file of 214,748 bytes takes one pass and
// writes just that part of the buffer.
void writeFile(const fs::path& p, std::size_t bytes, std::mt19937_64& rng) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
  while (bytes > 0) {
    for (auto& w : buf) w = rng();
    std::size_t n = std::min(bytes, buf.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(n));
    bytes -= n;
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/var/tmp/bv-promote-bench";
  std::size_t mib = 2048;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir"))
      dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--mib"))
      mib = std::stoul(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::stoi(argv[i + 1]);
  }
  // Everything in the folder is deleted here and again after a full run, so --dir must name a
  // folder whose contents may be lost.
  fs::remove_all(dir);
  fs::path base(dir);
  fs::create_directories(base / "origin");
  fs::create_directories(base / "dest/0001");
  fs::create_directories(base / "data");
  std::mt19937_64 rng(42);
  // Three large repositories take 90 %; 1,000 small files share the rest.
  std::size_t total = mib << 20, large = total * 9 / 10 / 3, small = (total - 3 * large) / 1000;
  // At the default 2048 MiB each large file is 644,245,094 bytes (about 614 MiB) and each small
  // one 214,748 bytes. Integer division drops a few bytes of the total.
  writeFile(base / "origin/tttm120.rpo", large, rng);
  writeFile(base / "origin/tttm120_ext.rpo", large, rng);
  writeFile(base / "origin/custom.rpo", large, rng);
  for (int i = 0; i < 1000; ++i) writeFile(base / "origin" / ("obj" + std::to_string(i) + ".dat"), small, rng);
  {
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before the config store or the promotion opens them.
    std::ofstream(base / "origin.ini") << "[ORIG]\nsourcepath=" << (base / "origin").string()
                                       << "\nrpocustom=" << (base / "origin/custom.rpo").string() << "\n";
    std::ofstream(base / "dest.ini") << "[DEST]\nsourcepath=" << (base / "dest/0001").string()
                                     << "\nrpocustom=" << (base / "dest/0001/custom.rpo").string() << "\n";
    // The ids "o" and "d" and the environments ORIG and DEST must match the section names in the
    // two INI files above and the arguments of the Promote call below.
    std::ofstream(base / "config.json") << R"([{"id":"o","environments":["ORIG"],"path_to_ini":[")"
                                        << (base / "origin.ini").string()
                                        << R"("]},{"id":"d","environments":["DEST"],"path_to_ini":[")"
                                        << (base / "dest.ini").string()
                                        << R"("],"properties":[{"environment":"DEST","history":2}]}])";
  }
  ::sync();
  std::printf("folder: %zu MiB in %s (3 large files, 1000 small)\n", mib, dir.c_str());

  bv::release::JobContext c;
  c.topologies = std::make_shared<bv::topology::ConfigStore>((base / "config.json").string());
  c.lockDir = dir;
  auto mainDB = bv::db::Open((base / "data/brimvale.db").string(), [] { return std::string("bench-admin"); });
  auto logDB = bv::db::OpenLogDB((base / "data/brimvale_log.db").string());
  if (!mainDB || !logDB) {
    std::fprintf(stderr, "cannot open the databases\n");
    return 1;
  }
  c.log = {*mainDB, *logDB};
  std::vector<double> cpTimes, promoteTimes;
  for (int r = 0; r < rounds; ++r) {
    // The target must not exist yet: cp -r would then put origin inside it rather than make a copy
    // under that name. The round number keeps the names apart.
    fs::path cpDest = base / ("cp" + std::to_string(r));
    auto t0 = Clock::now();
    // The time for cp includes starting the child process, while the promotion is called directly
    // in this process.
    auto cmd = bv::process::Command::of({"cp", "-r", (base / "origin").string(), cpDest.string()});
    auto res = bv::process::systemRunner().run(cmd);
    cpTimes.push_back(seconds(Clock::now() - t0));
    if (!res.ok()) {
      std::fprintf(stderr, "cp failed: %s\n", res.errorText().c_str());
      return 1;
    }
    // The copy is deleted between the two timed spans, so the deletion counts for neither side and
    // copies do not pile up on the disk from round to round.
    fs::remove_all(cpDest);

    std::int64_t logId = 0;
    t0 = Clock::now();
    auto out = bv::release::Promote(c, {"o", "ORIG", "d", "DEST", "both"}, logId);
    promoteTimes.push_back(seconds(Clock::now() - t0));
    if (!out.ok()) {
      std::fprintf(stderr, "promote failed: %s\n", out.error.c_str());
      return 1;
    }
    // Reading new_destination as a string throws if the promotion answered with another type.
    std::printf("round %d: cp -r %.2f s, promote %.2f s (%s)\n", r + 1, cpTimes.back(), promoteTimes.back(),
                out.body["new_destination"].get<std::string>().c_str());
  }
  // Takes its own copy, so sorting leaves the recorded times in round order. Three rounds give
  // index 1, the middle one; four give index 2, the upper of the middle two.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double cp = median(cpTimes), pr = median(promoteTimes);
  // The ratio is promote over cp: 2.00 s for cp and 2.10 s for promote print 1.050, within the
  // goal. The goal is printed only and does not change the exit code.
  std::printf("median: cp -r %.2f s, promote %.2f s, ratio %.3f (goal <= 1.1)\n", cp, pr, pr / cp);
  fs::remove_all(dir);
  return 0;
}
