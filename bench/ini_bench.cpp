// Throughput of the INI engine on a generated appserver-like file:
// parse, render, parse+render, and a round of 100 Set calls.
// Usage: bench_ini_bench [file] [megabytes]   (default /tmp/bv_ini_bench.ini, 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ini/inifile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Generated {
  std::string text;
  std::vector<std::string> envs;
};

Generated generate(size_t targetBytes) {
  std::mt19937 rng(42);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  Generated g;
  std::string& s = g.text;
  s.reserve(targetBytes + 4096);
  s += "; appserver.ini generated for benchmarking\n; do not edit\n\n";
  s += "[General]\nMaxStringSize=10\nInstallPath=/totvs/protheus\nConsoleLog=1\n\n";
  static const char* keys[] = {"SourcePath", "RootPath",   "StartPath", "RpoDb",
                               "RpoLanguage", "RpoVersion", "LocalFiles", "Trace",
                               "DBDataBase", "DBServer",   "DBAlias",    "DBPort",
                               "RegionalLanguage", "TopMemoMega", "SpecialKey", "HelpServer"};
  int n = 0;
  while (s.size() < targetBytes) {
    ++n;
    switch (pick(10)) {
      case 0:
        s += "[TCP_" + std::to_string(n) + "]\nTYPE=TCPIP\nPort=" + std::to_string(1000 + n % 60000) +
             "\n\n";
        break;
      case 1:
        s += "; ---- environment " + std::to_string(n) + " ----\n# maintained by the team\n";
        [[fallthrough]];
      default: {
        std::string env = "Env_" + std::to_string(n);
        g.envs.push_back(env);
        s += "[" + env + "]\n";
        int count = 8 + pick(12);
        for (int k = 0; k < count; ++k) {
          const char* key = keys[pick(16)];
          if (pick(8) == 0) s += "  ";  // indentation
          s += key;
          s += pick(3) == 0 ? " = " : "=";
          s += "/totvs/protheus/apo/" + env + "/value_" + std::to_string(pick(100000));
          if (pick(10) == 0) s += "  ";  // trailing blanks
          s += pick(20) == 0 ? "\r\n" : "\n";
        }
        s += "SourcePath=/totvs/apo/" + env + "/0001\nRpoCustom=/totvs/apo/" + env +
             "/0001/custom.rpo\n";
        if (pick(4) == 0) s += "; commented=old value\n";
        s += "\n";
      }
    }
  }
  return g;
}

template <class F>
double bestSeconds(int reps, F&& f) {
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/bv_ini_bench.ini";
  size_t mb = argc > 2 ? size_t(std::atoi(argv[2])) : 10;
  Generated g = generate(mb << 20);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << g.text;
  }
  const double size = double(g.text.size()) / (1 << 20);
  std::printf("file %s: %.1f MB, %zu environments\n", path.c_str(), size, g.envs.size());

  size_t lines = 0;
  double parse = bestSeconds(5, [&] {
    auto f = bv::ini::ParseBytes(g.text);
    if (!f) std::abort();
    lines = f->LineCount();
  });
  auto doc = bv::ini::ParseBytes(g.text);
  if (!doc) {
    std::fprintf(stderr, "parse: %s\n", doc.message().c_str());
    return 1;
  }
  size_t rendered = 0;
  double write = bestSeconds(5, [&] { rendered = doc->Bytes().size(); });
  // The sink is reused so that growing it is not counted against the engine.
  std::string sink;
  sink.reserve(g.text.size() + (1 << 20));
  double both = bestSeconds(5, [&] {
    auto f = bv::ini::ParseBytes(g.text);
    sink.clear();
    auto st = f->WriteTo([&](std::string_view chunk) -> bv::Status {
      sink.append(chunk);
      return {};
    });
    if (!st) std::abort();
    rendered = sink.size();
  });
  double parseBytes = bestSeconds(5, [&] {
    auto f = bv::ini::ParseBytes(g.text);
    rendered = f->Bytes().size();
  });
  double fromDisk = bestSeconds(5, [&] {
    auto f = bv::ini::Parse(path);
    if (!f) std::abort();
  });

  // 100 Set calls on environments spread over the file, with the names in
  // another letter case so that section lookup takes the slow path.
  std::mt19937 rng(7);
  std::vector<std::string> targets;
  for (int i = 0; i < 100; ++i) {
    std::string env = g.envs[rng() % g.envs.size()];
    std::transform(env.begin(), env.end(), env.begin(), ::toupper);
    targets.push_back(env);
  }
  int hits = 0;
  double sets = bestSeconds(5, [&] {
    hits = 0;
    for (const auto& env : targets) hits += doc->Set(env, "SOURCEPATH", "/totvs/apo/new/0002");
  });

  std::printf("lines: %zu, rendered %zu bytes (input %zu)\n", lines, rendered, g.text.size());
  std::printf("parse            %8.2f ms  %8.1f MB/s\n", parse * 1e3, size / parse);
  std::printf("write            %8.2f ms  %8.1f MB/s\n", write * 1e3, size / write);
  std::printf("parse+WriteTo    %8.2f ms  %8.1f MB/s\n", both * 1e3, size / both);
  std::printf("parse+Bytes      %8.2f ms  %8.1f MB/s\n", parseBytes * 1e3, size / parseBytes);
  std::printf("read+parse file  %8.2f ms  %8.1f MB/s\n", fromDisk * 1e3, size / fromDisk);
  std::printf("100 x Set        %8.2f ms  (%d found, %.1f us each)\n", sets * 1e3, hits,
              sets * 1e6 / 100);
  return 0;
}
