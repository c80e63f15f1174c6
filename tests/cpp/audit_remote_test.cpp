// The audit over a real sshd on loopback: the services' own INI files are
// read on the "remote" host, one host refuses connections, and reading the
// hosts side by side answers what reading them in order answers.
#include <gtest/gtest.h>

#include <fstream>

#include "inspect/audit_report.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using nlohmann::json;

class AuditRemote : public bvtest::RemoteServiceTest {};

TEST_F(AuditRemote, RemoteIniFilesWithOneHostDown) {
  std::string prd = host->addInitScript({.name = "bvaud_prd.sh"});
  std::string bal = host->addInitScript({.name = "bvaud_bal"});
  host->addInitScript({.name = "bvaud_new"});
  bvtest::TempDir d;
  // The service's own INI is a balancer: it joins the balancer list, and the service is not counted.
  {
    std::ofstream(bal + "/appserver.ini") << "[BALANCE_SMART_CLIENT_DESKTOP]\nREMOTE_SERVER_01=127.0.0.1 1234\n"
                                             "REMOTE_SERVER_02=127.0.0.1 2345\n";
  }
  d.write("a.ini", "[General]\napp_environment=PRD\n[TCP]\ntype=TCPIP\nport=1234\n[Service]\nname=bvaud_prd\n");
  std::string down = std::string("bvaud_x@") + kDownHost;
  json rec = {{"id", "r"},
              {"name", "Remota"},
              {"path_to_ini", {d.file("a.ini")}},
              {"services",
               {std::string("bvaud_prd.sh@") + kHost, std::string("bvaud_bal@") + kHost, down,
                std::string("bvaud_new@") + kHost}}};
  d.write("config.json", json::array({rec}).dump());
  bv::topology::ConfigStore store(d.file("config.json"));

  auto audit = [&](int width) {
    bv::inspect::AuditOptions o;
    o.hostWidth = width;
    auto r = bv::inspect::generateAuditReport(store, "r", bv::process::systemRunner(), o);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return json();
    r->generatedAt.clear();
    return r->toJson();
  };
  json inOrder = audit(1);
  EXPECT_EQ(audit(4), inOrder);

  const json& balance = inOrder["checks"][9];
  EXPECT_EQ(balance["severity"], "yellow") << balance.dump(2);
  ASSERT_EQ(balance["items"].size(), 1u);
  EXPECT_EQ(balance["items"][0]["location"], bal + "/appserver.ini");

  const json& services = inOrder["checks"][10];
  EXPECT_EQ(services["severity"], "red") << services.dump(2);
  ASSERT_EQ(services["items"].size(), 2u);
  EXPECT_EQ(services["items"][0]["location"], down);
  EXPECT_NE(services["items"][0]["detail"].get<std::string>().find("inacessível"), std::string::npos);
  EXPECT_EQ(services["items"][1],
            (json{{"location", std::string("bvaud_new@") + kHost},
                  {"detail", "serviço não declarado em nenhum [Service] name dos INIs de path_to_ini"}}));
}

}  // namespace
