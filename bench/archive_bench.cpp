// Extracts one archive with the server's extractor and prints the time it
// took, the files written and their bytes, for bench/archive/run.sh to set
// beside unzip and tar on the same archive.
//
//   bench_archive_bench <archive> <destination folder>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "release/archive.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <archive> <destination folder>\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto files = bv::release::Extract(argv[1], argv[2]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!files) {
    std::fprintf(stderr, "extract failed: %s\n", files.message().c_str());
    return 1;
  }
  unsigned long long bytes = 0;
  for (const auto& f : *files) {
    struct stat st;
    if (::stat((std::string(argv[2]) + "/" + f).c_str(), &st) == 0) bytes += st.st_size;
  }
  std::printf("%.3f %zu %llu\n", secs, files->size(), bytes);
  return 0;
}
