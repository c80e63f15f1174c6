// One topology audit, timed three ways: each file asked for in turn with a
// dead host asked every time (the plain form), the hosts read side by side
// with the dead host given up after its first failure (the server's form),
// and serving the stored snapshot of the report.
// Driven by bench/audit/run.sh, which builds the hosts it measures.
// Usage: bench_audit_bench CONFIG_JSON TOPOLOGY DATA_DIR [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/audit_snapshots.hpp"
#include "db/database.hpp"
#include "handlers/audit_cache.hpp"
#include "inspect/audit_report.hpp"
#include "topology/config_store.hpp"

namespace {

using namespace bv;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Result<inspect::AuditReport> audit(topology::ConfigStore& store, const std::string& id, bool plain, double& took) {
  inspect::AuditOptions o;
  o.hostWidth = plain ? 1 : 4;
  o.skipUnreachableHosts = !plain;
  auto t0 = Clock::now();
  auto r = inspect::generateAuditReport(store, id, process::systemRunner(), o);
  took = ms(Clock::now() - t0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CONFIG_JSON TOPOLOGY DATA_DIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string config = argv[1], id = argv[2], data = argv[3];
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  auto store = std::make_shared<topology::ConfigStore>(config);

  double plainMs = 0, oursMs = 0;
  auto plain = audit(*store, id, true, plainMs);
  if (!plain) {
    std::fprintf(stderr, "audit failed: %s\n", plain.message().c_str());
    return 1;
  }
  std::vector<double> ours;
  Result<inspect::AuditReport> last = plain;
  for (int i = 0; i < rounds; ++i) {
    last = audit(*store, id, false, oursMs);
    ours.push_back(oursMs);
  }
  plain->generatedAt.clear();
  last->generatedAt.clear();
  std::printf("audit, one file after the other, dead host asked each time: %10.0f ms (grade %s)\n", plainMs,
              plain->grade.c_str());
  std::printf("audit, 4 hosts side by side, dead host given up once:      %10.0f ms (median of %d, grade %s)\n",
              median(ours), rounds, last->grade.c_str());
  // The two differ only in the dead host's items: what ssh said about it.
  auto j1 = plain->toJson(), j2 = last->toJson();
  int same = 0;
  for (size_t i = 0; i < j1["checks"].size() && i < j2["checks"].size(); ++i)
    same += j1["checks"][i] == j2["checks"][i];
  std::printf("checks answered alike by both forms: %d of %zu\n", same, j1["checks"].size());

  auto db = db::Open(data, [] { return Result<std::string>(std::string("x")); });
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.message().c_str());
    return 1;
  }
  handlers::AuditCache cache(*db, store, [&](const std::string&) { return last; }, {});
  cache.refresh(id);
  std::vector<double> serve;
  size_t bytes = 0;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    auto row = db::getAuditSnapshot(**db, cache.instance(), id);
    nlohmann::json o = {{"topology_id", id}, {"stale", row.ok() && *row && cache.stale(**row)}};
    if (row.ok() && *row && (*row)->reportJson) o["report"] = nlohmann::json::parse(*(*row)->reportJson);
    bytes = o.dump().size();
    serve.push_back(ms(Clock::now() - t0));
  }
  std::printf(
      "serve the stored snapshot (row read, report parsed and written, %zu bytes): median %.3f ms, max %.3f ms\n",
      bytes, median(serve), *std::max_element(serve.begin(), serve.end()));
  return 0;
}
