// Monitor passes against real init scripts: state messages, alerts for
// changes this server did not cause, and restarts of always-on services.
#include <gtest/gtest.h>

#include <mutex>

#include "monitor/monitor.hpp"
#include "service/service.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace bv::monitor;
using nlohmann::json;
using namespace std::chrono_literals;

class MonitorPass : public bvtest::ServiceTest {
 protected:
  void SetUp() override {
    bvtest::ServiceTest::SetUp();
    base = std::chrono::system_clock::now();
    state = std::make_shared<State>([this] { return base + offset; });
  }

  Monitor make(const std::string& configPath) {
    Options o;
    o.topologies = std::make_shared<bv::topology::ConfigStore>(configPath);
    o.runner = &runner;
    o.send = [this](json m) { sent.push_back(std::move(m)); };
    o.audit = [this](const json& r) { audits.push_back(r); };
    o.state = state;
    return Monitor(o);
  }
  std::vector<json> take(const std::string& channel) {
    std::vector<json> out, rest;
    for (auto& m : sent) (m["channel"] == channel ? out : rest).push_back(m);
    sent = rest;
    return out;
  }
  bool running(const std::string& dir) { return !host->appsrvlinuxIn(dir).empty(); }

  TimePoint base;
  std::chrono::seconds offset{0};
  std::shared_ptr<State> state;
  std::vector<json> sent, audits;
};

TEST_F(MonitorPass, RestartsAlwaysOnServicesAndAlertsOnOutsideChanges) {
  bvtest::TempDir tmp;
  tmp.write("config.json", R"([{"id": "t1", "name": "Prod", "services": ["bvmon", "bvplain", 7],
    "services_always_on": ["bvmon"]}, "not a topology"])");
  std::string dm = host->addInitScript({.name = "bvmon", .displayName = "Monitored"});
  std::string dp = host->addInitScript({.name = "bvplain"});
  Monitor m = make(tmp.file("config.json"));

  // First pass: no alert (nothing known yet), the stopped always-on service comes back at once.
  m.Pass();
  EXPECT_TRUE(bvtest::eventually([&] { return running(dm); }));
  EXPECT_FALSE(running(dp));
  EXPECT_TRUE(take("alert").empty());
  auto mon = take("monitor");
  ASSERT_EQ(mon.size(), 1u);
  EXPECT_EQ(mon[0], json::parse(R"({"channel":"monitor","id":"t1","topology":"Prod","services":[
    {"Name":"bvmon","DisplayName":"Monitored","Status":"Running"},
    {"Name":"bvplain","DisplayName":"bvplain","Status":"Stopped"}]})"));
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0]["action"], "Auto-Restart (Sempre Ativo)");
  EXPECT_EQ(audits[0]["user"], "brimvale-monitor");
  EXPECT_EQ(audits[0]["result"], "Success");
  EXPECT_EQ(audits[0]["log_result"].get<std::string>().rfind(
                "Serviço sempre-ativo 'bvmon' detectado parado. Origem da parada: Externo (fora do BrimvaleGO). "
                "Ação automática: reiniciado com sucesso. ",
                0),
            0u)
      << audits[0]["log_result"];

  // Started from outside: one alert.
  ASSERT_TRUE(bv::service::StartService(runner, "bvplain", false, 20).ok);
  offset = 200s;  // the monitor's own start mark is no longer recent; bvplain was never marked
  m.Pass();
  auto alerts = take("alert");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["content"], "Serviço Iniciado (externo) bvplain");
  EXPECT_EQ(alerts[0]["id"].get<std::string>().size(), 36u);
  EXPECT_NE(alerts[0]["timestamp"].get<std::string>().find('T'), std::string::npos);

  // Stopped from outside: alert, restart, and no alert for the restart's own start.
  ASSERT_TRUE(bv::service::StopServiceWithTimeout(runner, "bvmon", false, 20).ok);
  m.Pass();
  alerts = take("alert");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["content"], "Serviço Parado (externo) bvmon");
  EXPECT_TRUE(bvtest::eventually([&] { return running(dm); }));
  ASSERT_EQ(audits.size(), 2u);

  // Stopped through this server within the spacing: no alert, no restart yet.
  state->markStopped("bvmon");
  ASSERT_TRUE(bv::service::StopServiceWithTimeout(runner, "bvmon", false, 20).ok);
  offset += 60s;
  m.Pass();
  EXPECT_TRUE(take("alert").empty());
  EXPECT_FALSE(running(dm));
  EXPECT_EQ(take("monitor").back()["services"][0]["Status"], "Stopped");
  EXPECT_EQ(audits.size(), 2u);

  // 120 s after the last restart it comes back, recorded as stopped by us.
  offset += 60s;
  m.Pass();
  EXPECT_TRUE(bvtest::eventually([&] { return running(dm); }));
  ASSERT_EQ(audits.size(), 3u);
  EXPECT_NE(audits[2]["log_result"].get<std::string>().find("Origem da parada: BrimvaleGO."), std::string::npos);
  EXPECT_TRUE(take("alert").empty());

  // A topology in exclusive mode is not watched.
  state->setExclusive("t1", true);
  sent.clear();
  m.Pass();
  EXPECT_TRUE(take("monitor").empty());
  state->setExclusive("t1", false);
  m.Pass();
  EXPECT_EQ(take("monitor").size(), 1u);
}

TEST_F(MonitorPass, UnreadableConfigSkipsThePass) {
  Monitor m = make("/nonexistent/config.json");
  m.Pass();
  EXPECT_TRUE(sent.empty());
}

TEST(MonitorMarks, WindowIsInclusive) {
  auto t0 = std::chrono::system_clock::now();
  State st([t0] { return t0; });
  st.markStopped("bvmark");
  EXPECT_TRUE(recentlyMarked(st.stops, "bvmark", t0 + 180s));
  EXPECT_FALSE(recentlyMarked(st.stops, "bvmark", t0 + 181s));
  EXPECT_FALSE(recentlyMarked(st.starts, "bvmark", t0));
  EXPECT_TRUE(st.recentlyStopped("bvmark"));
  // Two servers' states are apart.
  State other;
  EXPECT_FALSE(other.recentlyStopped("bvmark"));
}

}  // namespace
