// The twelve audit checks over topologies laid out in temp folders, with a
// runner that plays the hosts (init scripts, remote files, the compiler
// probe, a host that refuses connections).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "audit_support.hpp"
#include "core/strings.hpp"
#include "inspect/file_hash.hpp"
#include "inspect/host_runner.hpp"

namespace {

namespace fs = std::filesystem;
using bv::inspect::AuditCheck;
using bv::inspect::AuditItem;
using bvtest::AuditTopology;
using nlohmann::json;

// Runs the audit over topologies built in temporary folders and compares severity, summary and
// items with the exact text expected. Most tests are tables of CheckCase: setup fills a fresh
// AuditTopology, and expectCheck runs one named check on it and compares the result. The later
// tests build a topology that passes everything, break it step by step to see the grade change,
// and count ssh calls while hosts are read side by side. The Portuguese texts are part of what is
// checked, so rewording a message in the audit means changing it here too.
const char* kAnyDetail = "*";

// extra is placed before the environment's section header, so its lines belong to [General]. The
// text ends inside [Service], so anything a caller appends needs a section header of its own.
std::string appIni(const std::string& env, const std::string& sourcepath, const std::string& port,
                   const std::string& serviceName, const std::string& extra = "") {
  return "[General]\napp_environment=" + env + "\n" + extra + "[" + env + "]\nsourcepath=" + sourcepath +
         "\n[TCP]\ntype=TCPIP\nport=" + port + "\n[Service]\nname=" + serviceName + "\n";
}

// Setting the whole mode after the file is created keeps the umask from changing the result.
void chmodTo(const std::string& path, fs::perms p) { fs::permissions(path, p, fs::perm_options::replace); }

// One row of a table. setup starts from an empty topology, and items are compared by position, so
// a row fixes their order as well as their text.
struct CheckCase {
  const char* name;
  std::function<void(AuditTopology&)> setup;
  const char* check;
  const char* severity;
  std::string summary;           // "$" stands for the topology's folder
  std::vector<AuditItem> items;  // likewise; kAnyDetail matches any detail
};

// The folder is known only once the topology exists, so the tables carry "$" until then: in a
// topology at /tmp/t, "$/a.ini" becomes /tmp/t/a.ini. Only expected text goes through here, never
// what the audit returned.
std::string undollar(const AuditTopology& t, std::string s) { return bv::replaceAll(std::move(s), "$", t.d.path()); }

void expectCheck(AuditTopology& t, const CheckCase& c) {
  AuditCheck got = t.check(c.check);
  EXPECT_EQ(got.severity, c.severity) << c.name;
  EXPECT_EQ(got.summary, undollar(t, c.summary)) << c.name;
  // The loop indexes both lists with one counter, so their sizes must agree first. A failure here
  // leaves this function only, and the other cases of the table still run.
  ASSERT_EQ(got.items.size(), c.items.size()) << c.name << ": " << json(got.items.size()).dump();
  for (size_t i = 0; i < c.items.size(); ++i) {
    EXPECT_EQ(got.items[i].location, undollar(t, c.items[i].location)) << c.name << " item " << i;
    // The comparison is by content, not by pointer. The wildcard serves items whose detail the
    // case leaves open, such as the reason a file could not be read.
    if (c.items[i].detail != kAnyDetail) {
      EXPECT_EQ(got.items[i].detail, undollar(t, c.items[i].detail)) << c.name << " item " << i;
    }
  }
}

// Gives the first 12 hex digits, the form in which the audit prints a hash; for the bytes abc that
// is ba7816bf8f01. An unreadable file gives "?", which makes the comparison fail instead of using
// a result that is not there.
std::string sha(const std::string& path) {
  auto h = bv::inspect::hashFile(path);
  return h ? h->substr(0, 12) : "?";
}

TEST(AuditReport, HashIsSha256OfTheBytes) {
  bvtest::TempDir d;
  d.write("abc", "abc");
  // This is the well-known SHA-256 test value for the three bytes abc, so it also shows that the
  // helper adds no newline to the file.
  EXPECT_EQ(*bv::inspect::hashFile(d.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(bv::inspect::hashFile(d.file("none")).ok());
}

TEST(AuditReport, IniFilesAndPrincipalEnvironment) {
  const CheckCase cases[] = {
      {"one of two files unreadable",
       [](AuditTopology& t) {
         t.ini("a/appserver.ini", appIni("PRD", "/", "1", "s"));
         // This path is added to the list by hand and no file is written for it. One readable file
         // out of two keeps the check at yellow; the next case, with none, is red.
         t.rec["path_to_ini"].push_back(t.d.file("missing.ini"));
       },
       "ini_readable",
       "yellow",
       "Alguns arquivos INI não puderam ser lidos.",
       {{"$/missing.ini", kAnyDetail}}},
      {"no file readable",
       [](AuditTopology& t) {
         t.rec["path_to_ini"] = {t.d.file("x.ini"), t.d.file("y.ini")};
       },
       "ini_readable",
       "red",
       "Nenhum arquivo INI pôde ser lido.",
       {{"$/x.ini", kAnyDetail}, {"$/y.ini", kAnyDetail}}},
      {"every file read",
       [](AuditTopology& t) { t.ini("a.ini", "[General]\n"); },
       "ini_readable",
       "green",
       "Todos os arquivos INI configurados foram lidos com sucesso.",
       {}},
      {"PRD and prd are two principals",
       [](AuditTopology& t) {
         t.ini("a.ini", "[General]\napp_environment=PRD\n");
         // The blanks around the value are dropped, since the item shows plain prd, but case is
         // kept: PRD and prd are two principals and the check is red.
         t.ini("b.ini", "[General]\napp_environment= prd \n");
       },
       "principal_environment",
       "red",
       "Múltiplos ambientes principais divergentes — deve haver apenas um por topologia.",
       {{"$/a.ini", "app_environment=PRD"}, {"$/b.ini", "app_environment=prd"}}},
      {"single-environment files",
       [](AuditTopology& t) {
         // The principals PRD and HML differ, yet the check is green, because each file has a
         // single environment section and it is the one its app_environment names. The section
         // [prd] matches PRD whatever its case.
         t.ini("a.ini", "[General]\napp_environment=PRD\n[prd]\nsourcepath=/a\n");
         t.ini("b.ini", "[General]\napp_environment=HML\n[HML]\nsourcepath=/b\n");
       },
       "principal_environment",
       "green",
       "Ambiente principal definido (arquivos de ambiente único).",
       {}},
      {"one principal in several files",
       [](AuditTopology& t) {
         // Two environment sections take this file out of the single-environment rule, so its
         // principal is compared with that of b.ini. Both say PRD.
         t.ini("a.ini", "[General]\napp_environment=PRD\n[PRD]\nsourcepath=/a\n[HML]\nsourcepath=/b\n");
         t.ini("b.ini", "[General]\napp_environment=PRD\n");
       },
       "principal_environment",
       "green",
       "Ambiente principal único: PRD",
       {}},
      {"no principal anywhere",
       [](AuditTopology& t) { t.ini("a.ini", "[General]\napp_environment=\n"); },
       "principal_environment",
       "red",
       "Nenhum ambiente principal (app_environment) configurado em qualquer INI.",
       {}},
      {"extra list without the principal",
       [](AuditTopology& t) {
         // The list is split at commas, trimmed and freed of empty entries, so " HML, ,dev" is
         // reported as HML,dev and lacks PRD. The list in b.ini passes, because membership ignores
         // case and prd stands for PRD.
         t.ini("a.ini", "[General]\napp_environment=PRD\napp_environment_extra= HML, ,dev\n");
         t.ini("b.ini", "[General]\napp_environment=PRD\napp_environment_extra=hml,prd\n");
       },
       "extra_has_principal",
       "red",
       "Há app_environment_extra que não inclui o ambiente principal (app_environment).",
       {{"$/a.ini", "app_environment=PRD ausente de app_environment_extra=HML,dev"}}},
      {"extra list with no principal",
       [](AuditTopology& t) { t.ini("a.ini", "[General]\napp_environment_extra=HML\n"); },
       "extra_has_principal",
       "red",
       "Há app_environment_extra que não inclui o ambiente principal (app_environment).",
       {{"$/a.ini", "app_environment_extra definido sem app_environment"}}},
      {"extra list of a single-environment file",
       [](AuditTopology& t) {
         // HML alone would fail the check, but the only environment section is the principal's
         // own, so the list of this file is not looked at.
         t.ini("a.ini", "[General]\napp_environment=PRD\napp_environment_extra=HML\n[PRD]\nsourcepath=/\n");
       },
       "extra_has_principal",
       "green",
       "Nenhum app_environment_extra para validar.",
       {}},
      {"extra list that holds the principal",
       [](AuditTopology& t) { t.ini("a.ini", "[General]\napp_environment=PRD\napp_environment_extra=hml, prd\n"); },
       "extra_has_principal",
       "green",
       "Todo app_environment_extra inclui o ambiente principal.",
       {}},
  };
  for (const auto& c : cases) {
    // Each case gets a folder and record of its own, so no INI or setting of one reaches the next.
    AuditTopology t;
    c.setup(t);
    expectCheck(t, c);
  }
}

TEST(AuditReport, RepositoryFolders) {
  const CheckCase cases[] = {
      {"sourcepath that does not exist",
       [](AuditTopology& t) {
         // This file is only there to make the folder rpo/prd exist, which b.ini points to.
         t.file("rpo/prd/tttm120.rpo", "x");
         // [HML] points to the same missing folder but is not reported, because the topology's
         // environments here hold PRD and not HML. One item is expected, not two.
         t.ini("a.ini", "[PRD]\nsourcepath=" + t.d.file("gone") + "\n[HML]\nsourcepath=" + t.d.file("gone") + "\n");
         // The section name in small letters still matches PRD, and the blanks around the path are
         // trimmed before the folder is looked up.
         t.ini("b.ini", "[prd]\nsourcepath= " + t.d.file("rpo/prd") + " \n");
       },
       "sourcepath_exists",
       "red",
       "Existem ambientes com sourcepath apontando para diretório inexistente.",
       {{"PRD ($/a.ini)", "sourcepath inexistente: $/gone"}}},
      {"no environment of the topology in the files",
       [](AuditTopology& t) { t.ini("a.ini", "[HML]\nsourcepath=/\n"); },
       "sourcepath_exists",
       "yellow",
       "Nenhum sourcepath encontrado para validar.",
       {}},
      {"every sourcepath a folder",
       [](AuditTopology& t) { t.ini("a.ini", "[PRD]\nsourcepath=" + t.d.path() + "\n"); },
       "sourcepath_exists",
       "green",
       "Todos os sourcepaths apontam para diretórios válidos.",
       {}},
      {"relative rpocustom that does not exist, and one that is a folder",
       [](AuditTopology& t) {
         t.file("rpo/prd/x", "");
         // A relative rpocustom is taken from the sourcepath, so custom.rpo is looked for as
         // $/rpo/prd/custom.rpo.
         t.ini("a.ini", "[PRD]\nsourcepath=" + t.d.file("rpo/prd") + "\nrpocustom=custom.rpo\n");
         // This path is absolute and does exist, but it is a folder. rpocustom has to be a file,
         // so it is reported as missing.
         t.ini("b.ini", "[PRD]\nsourcepath=" + t.d.file("rpo/prd") + "\nrpocustom=" + t.d.file("rpo") + "\n");
       },
       "rpocustom_exists",
       "yellow",
       "Existem rpocustom apontando para arquivo inexistente.",
       {{"PRD ($/a.ini)", "rpocustom inexistente: $/rpo/prd/custom.rpo"},
        {"PRD ($/b.ini)", "rpocustom inexistente: $/rpo"}}},
      {"no rpocustom",
       [](AuditTopology& t) { t.ini("a.ini", "[PRD]\nsourcepath=/\n"); },
       "rpocustom_exists",
       "green",
       "Nenhum rpocustom configurado.",
       {}},
      {"rpocustom present",
       [](AuditTopology& t) {
         t.file("rpo/custom.rpo", "c");
         t.ini("a.ini", "[PRD]\nsourcepath=" + t.d.file("rpo") + "\nrpocustom=custom.rpo\n");
       },
       "rpocustom_exists",
       "green",
       "Todos os rpocustom apontam para arquivos válidos.",
       {}},
      {"sourcepath differs between files",
       [](AuditTopology& t) {
         // Case is ignored, so a.ini and b.ini agree on /rpo/a and only c.ini differs. The report
         // has one item for each distinct value and names the last file that gave it, which is why
         // b.ini appears and a.ini does not. c.rpo and C.RPO are equal in the same way and give no
         // item.
         t.ini("a.ini", "[PRD]\nsourcepath=/Rpo/A\nrpocustom=c.rpo\n");
         t.ini("b.ini", "[prd]\nsourcepath=/rpo/a\nrpocustom=c.rpo\n");
         t.ini("c.ini", "[Prd]\nsourcepath=/rpo/b\nrpocustom=C.RPO\n");
       },
       "env_consistency",
       "red",
       "Há ambientes com sourcepath/rpocustom divergentes entre os arquivos INI.",
       {{"prd — sourcepath ($/b.ini)", "/rpo/a"}, {"prd — sourcepath ($/c.ini)", "/rpo/b"}}},
      {"same folders written differently",
       [](AuditTopology& t) {
         t.ini("a.ini", "[PRD]\nsourcepath=/Rpo/A\n");
         // Once trimmed and compared without case, this path equals the one in a.ini. [HML]
         // appears in one file only, so it has nothing to differ from.
         t.ini("b.ini", "[prd]\nsourcepath= /rpo/a\n[HML]\nsourcepath=/other\n");
       },
       "env_consistency",
       "green",
       "sourcepath e rpocustom consistentes entre todos os INIs.",
       {}},
  };
  for (const auto& c : cases) {
    AuditTopology t;
    c.setup(t);
    expectCheck(t, c);
  }
}

TEST(AuditReport, BinariesAndSharedLibraries) {
  // Three binary folders; what each holds is set per case.
  auto folders = [](AuditTopology& t) {
    // The folder of each INI is a binary folder to the audit, so these three files are enough to
    // make b1, b2 and b3 places where binaries are expected.
    for (const char* f : {"b1", "b2", "b3"}) t.ini(std::string(f) + "/appserver.ini", "[General]\n");
  };
  // This topology is never audited; it only holds two files to hash. The expected hashes come from
  // the same hashFile the audit offers, so the cases below test grouping and order, while the
  // digest has a test of its own. They must be ready before the table, whose texts contain them.
  AuditTopology probe;
  std::string hashA = sha(probe.file("a", "version A")), hashB = sha(probe.file("b", "version B"));
  const CheckCase cases[] = {
      {"two binary versions, the larger group first",
       [&](AuditTopology& t) {
         folders(t);
         // b1 comes first in the configuration but stands alone with its version. b2 and b3 form
         // the larger group and are listed before it.
         t.file("b1/appsrvlinux", "version B");
         t.file("b2/appsrvlinux", "version A");
         t.file("b3/appsrvlinux", "version A");
       },
       "binary_timestamp",
       "yellow",
       "Versões do binário appsrvlinux divergem entre os serviços.",
       {{"$/b2/appsrvlinux", "hash " + hashA},
        {"$/b3/appsrvlinux", "hash " + hashA},
        {"$/b1/appsrvlinux", "hash " + hashB}}},
      {"one version, one binary missing",
       [&](AuditTopology& t) {
         // b2 gets no binary. That alone lowers the check to yellow and is told in the summary,
         // but gives no item.
         folders(t);
         t.file("b1/appsrvlinux", "version A");
         t.file("b3/appsrvlinux", "version A");
       },
       "binary_timestamp",
       "yellow",
       "Todos os binários appsrvlinux são idênticos (hash " + hashA +
           "). (porém alguns binários não foram localizados).",
       {}},
      {"no binary", folders, "binary_timestamp", "yellow", "Nenhum binário appsrvlinux encontrado para comparar.", {}},
      {"a binary that cannot be read",
       [&](AuditTopology& t) {
         folders(t);
         // A folder in the binary's place is found but cannot be hashed. It gives an item, unlike
         // b3, where nothing exists under that name.
         fs::create_directories(t.d.file("b1/appsrvlinux"));
         t.file("b2/appsrvlinux", "version A");
       },
       "binary_timestamp",
       "yellow",
       "Todos os binários appsrvlinux são idênticos (hash " + hashA +
           "). (porém alguns binários não foram localizados).",
       {{"$/b1/appsrvlinux", kAnyDetail}}},
      {"DBAPI in every folder, two versions",
       [&](AuditTopology& t) {
         folders(t);
         t.file("b1/dbapi.so", "version A");
         t.file("b2/dbapi.so", "version B");
         t.file("b3/dbapi.so", "version B");
       },
       "shared_dbapi.so",
       "yellow",
       "dbapi.so presente, porém com versões diferentes entre as pastas.",
       {{"$/b2/dbapi.so", "hash " + hashB}, {"$/b3/dbapi.so", "hash " + hashB}, {"$/b1/dbapi.so", "hash " + hashA}}},
      {"DBAPI missing in one folder",
       [&](AuditTopology& t) {
         folders(t);
         // b1 and b3 also hold different versions, but absence is judged first: the check is red
         // and only the folder without the library is listed.
         t.file("b1/dbapi.so", "version A");
         t.file("b3/dbapi.so", "version B");
       },
       "shared_dbapi.so",
       "red",
       "dbapi.so ausente em uma ou mais pastas de binários.",
       {{"$/b2", "dbapi.so ausente"}}},
      {"DBAPI identical; two INIs in one folder count once",
       [&](AuditTopology& t) {
         t.ini("b1/appserver.ini", "[General]\n");
         t.ini("b1/other.ini", "[General]\n");
         t.file("b1/dbapi.so", "version A");
       },
       "shared_dbapi.so",
       "green",
       "dbapi.so presente e idêntico em todas as pastas.",
       {}},
      {"printer missing in one folder",
       [&](AuditTopology& t) {
         folders(t);
         // A missing printer is only yellow, where a missing dbapi.so is red. The differing
         // versions in b1 and b2 play no part, as the next case shows.
         t.file("b1/printer", "version A");
         t.file("b2/printer", "version B");
       },
       "shared_printer",
       "yellow",
       "printer ausente em uma ou mais pastas de binários.",
       {{"$/b3", "printer ausente"}}},
      {"printers of different versions are not compared",
       [&](AuditTopology& t) {
         folders(t);
         t.file("b1/printer", "version A");
         t.file("b2/printer", "version B");
         t.file("b3/printer", "version B");
       },
       "shared_printer",
       "green",
       "printer presente em todas as pastas.",
       {}},
      {"no binary folder",
       [&](AuditTopology& t) { t.ini("bal.ini", "[BALANCE_HTTP]\nREMOTE_SERVER_01=h 1\n"); },
       "shared_printer",
       "yellow",
       "Nenhuma pasta de binários para verificar.",
       {}},
  };
  for (const auto& c : cases) {
    AuditTopology t;
    c.setup(t);
    expectCheck(t, c);
  }
}

TEST(AuditReport, BalancerTargetsAndServices) {
  const CheckCase cases[] = {
      {"target forms and an unconfigured port",
       [](AuditTopology& t) {
         // The type matches after trimming and without case, so port 1234 counts as configured.
         // Port 4321 belongs to [HTTP], and only a [TCP] section of type TCPIP makes a port valid
         // for a balancer.
         t.ini("a.ini", "[TCP]\ntype= tcpip \nport=1234\n[HTTP]\ntype=HTTP\nport=4321\n");
         // Only targets 01 and 02 are judged. 03 has a port of six digits and 04 has none, so
         // neither counts as a target or is reported. The doubled blank in 02 is shown as one, and
         // LoadBalanceType is no target.
         t.ini("bal.ini",
               "[balance_smart_client_desktop]\nREMOTE_SERVER_01=10.0.0.5 1234\nREMOTE_SERVER_02 = srv2  4321\n"
               "REMOTE_SERVER_03=10.0.0.7 123456\nREMOTE_SERVER_04=10.0.0.8\nLoadBalanceType=1\n");
       },
       "balance_targets",
       "yellow",
       "Há destinos do balanceador apontando para portas não configuradas em nenhum INI.",
       {{"$/bal.ini",
         "REMOTE_SERVER_02 = srv2 4321 → porta 4321 não configurada em nenhum INI ([TCP] type=TCPIP port=4321)"}}},
      {"a balancer without targets comes first",
       [](AuditTopology& t) {
         t.ini("a.ini", "[TCP]\ntype=TCPIP\nport=1234\n");
         t.ini("bal1.ini", "[BALANCE_HTTP]\nREMOTE_SERVER_01=h 9\n");
         t.ini("bal2.ini", "[BALANCE_HTTP]\nREMOTE_SERVER_01=10.0.0.5 123456\nREMOTE_SERVER_02=1234\n");
       },
       "balance_targets",
       "red",
       "Há balanceador sem nenhum servidor de destino configurado (REMOTE_SERVER_?\?).",
       {{"$/bal2.ini", "balanceador sem nenhum servidor de destino configurado (REMOTE_SERVER_?\?)"},
        {"$/bal1.ini", "REMOTE_SERVER_01 = h 9 → porta 9 não configurada em nenhum INI ([TCP] type=TCPIP port=9)"}}},
      {"no balancer",
       [](AuditTopology& t) { t.ini("a.ini", "[TCP]\ntype=TCPIP\nport=1\n"); },
       "balance_targets",
       "green",
       "Nenhum arquivo de balanceamento nesta topologia.",
       {}},
      {"a service's own balancer INI is checked, once",
       [](AuditTopology& t) {
         t.ini("a.ini", "[TCP]\ntype=TCPIP\nport=1234\n");
         // This INI is not in path_to_ini; the audit reaches it only through the services. Both
         // services give the same folder, once with a closing slash, and that must still be one
         // balancer.
         t.file("bal/appserver.ini", "[BALANCE_SMART_CLIENT_DESKTOP]\nREMOTE_SERVER_01=10.0.0.5 1234\n");
         t.hosts.service("appserver_bal@h2", t.d.file("bal"));
         t.hosts.service("appserver_bal2@h2", t.d.file("bal/"));
         t.rec["services"] = {"appserver_bal@h2", "appserver_bal2@h2"};
       },
       "balance_targets",
       "green",
       "Todos os destinos do balanceador apontam para portas configuradas.",
       {}},
      {"services matched by their base name",
       [](AuditTopology& t) {
         t.ini("a.ini", "[Service]\nname=APPSERVER_PRD\n[service]\nname=other\n");
         t.file("bin/appserver.ini", "[General]\n");
         t.file("bal/appserver.ini", "[BALANCE_HTTP]\nREMOTE_SERVER_01=h 1\n");
         t.hosts.service("appserver_prd.sh@h1", t.d.file("bin"));
         t.hosts.service("appserver_prd", t.d.file("bin"));
         t.hosts.service("appserver_bal@h1", t.d.file("bal"));
         // Host and .sh ending are dropped before names are compared without case, so the first
         // two match APPSERVER_PRD. appserver_bal runs a balancer and is not counted. The empty
         // name and unknown_service, which no host was told about, give no item either.
         t.rec["services"] = {"appserver_prd.sh@h1", "appserver_prd", "appserver_bal@h1", "", "unknown_service"};
       },
       "service_ini_registered",
       "green",
       "Todos os serviços de AppServer estão declarados em [Service] nos arquivos INI.",
       {}},
      {"a service no INI declares",
       [](AuditTopology& t) {
         t.ini("a.ini", "[Service]\nname=appserver_prd\n");
         // The INI in the service's own folder has no balancer section, so the service counts as
         // an AppServer and must be declared. a.ini declares only appserver_prd.
         t.file("bin/appserver.ini", "[General]\n");
         t.hosts.service("appserver_hml@h1", t.d.file("bin"));
         t.rec["services"] = {"appserver_hml@h1"};
       },
       "service_ini_registered",
       "red",
       "Há serviços de AppServer não declarados em nenhum [Service] dos arquivos INI (path_to_ini).",
       {{"appserver_hml@h1", "serviço não declarado em nenhum [Service] name dos INIs de path_to_ini"}}},
      {"only balancer services",
       [](AuditTopology& t) {
         t.ini("a.ini", "[General]\n");
         // The service's own INI makes it a balancer, which leaves no AppServer to check: green,
         // although a.ini declares no service.
         t.file("bal/appserver.ini", "[BALANCE_HTTP]\nREMOTE_SERVER_01=h 1\n");
         t.hosts.service("appserver_bal@h1", t.d.file("bal"));
         t.rec["services"] = {"appserver_bal@h1"};
       },
       "service_ini_registered",
       "green",
       "Nenhum serviço de AppServer para validar.",
       {}},
      {"a service on a host that does not answer",
       [](AuditTopology& t) {
         t.ini("a.ini", "[Service]\nname=appserver_prd\n");
         // The name is declared in a.ini, yet the service is reported as not verified, because its
         // host gives no answer. That is yellow: unknown, but not known to be wrong.
         t.hosts.down("h9");
         t.rec["services"] = {"appserver_prd@h9"};
       },
       "service_ini_registered",
       "yellow",
       "Há serviços que não puderam ser verificados (host inacessível).",
       {{"appserver_prd@h9",
         "host h9 inacessível (ssh: connect to host h9 port 22: Connection refused); serviço não verificado — "
         "confira o acesso ssh a h9"}}},
  };
  for (const auto& c : cases) {
    AuditTopology t;
    c.setup(t);
    expectCheck(t, c);
  }
}

TEST(AuditReport, Compiler) {
  // An empty server leaves server_compiler unset, and the check then looks on the local disk. An
  // empty location leaves path_to_compiler_location unset, and a remote check then uses the folder
  // of path_to_compiler. The INI is needed because a topology without any gets a single ini_files
  // check and none for the compiler.
  auto withCompiler = [](AuditTopology& t, const std::string& server, const std::string& location = "") {
    t.ini("a.ini", "[General]\n");
    t.rec["path_to_compiler"] = t.d.file("cmp/appsrvlinux");
    if (!server.empty()) t.rec["server_compiler"] = server;
    if (!location.empty()) t.rec["path_to_compiler_location"] = location;
  };
  // Two of the remote cases never name a usable place: ssh would take a server that starts with a
  // dash as an option, and a quote in the folder would end the quoting of a shell command. Both
  // must come back as invalid settings and not as connection errors.
  const CheckCase cases[] = {
      {"not configured",
       [](AuditTopology& t) {
         t.ini("a.ini", "[General]\n");
         // A value that is not text counts as not configured and must not make the audit fail.
         t.rec["path_to_compiler"] = 7;
       },
       "compiler",
       "red",
       "path_to_compiler não configurado para esta topologia.",
       {}},
      {"local, missing",
       [&](AuditTopology& t) { withCompiler(t, ""); },
       "compiler",
       "red",
       "appsrvlinux não encontrado em $/cmp.",
       {{"$/cmp/appsrvlinux", "não encontrado"}}},
      {"local, mode 0755",
       [&](AuditTopology& t) {
         withCompiler(t, "");
         // 0755 would let anyone run the file, but the check asks for all nine permission bits.
         // Local modes are printed with four digits, remote ones with the three the host reports.
         chmodTo(t.file("cmp/appsrvlinux", "x"), fs::perms(0755));
       },
       "compiler",
       "red",
       "appsrvlinux encontrado mas sem permissão 777 (atual: 0755).",
       {{"$/cmp/appsrvlinux", "permissão atual: 0755"}}},
      {"local, mode 0777",
       [&](AuditTopology& t) {
         withCompiler(t, "");
         chmodTo(t.file("cmp/appsrvlinux", "x"), fs::perms(0777));
       },
       "compiler",
       "green",
       "appsrvlinux OK — encontrado em $/cmp.",
       {}},
      {"remote, 777",
       [&](AuditTopology& t) {
         // The blanks around the name are trimmed: the report says c1, and the fake host answers
         // under that name.
         withCompiler(t, " c1 ", "/opt/cmp");
         t.hosts.compilerMode("c1", "777");
       },
       "compiler",
       "green",
       "appsrvlinux OK — permissões 777 em c1:/opt/cmp",
       {}},
      {"remote, folder of path_to_compiler, not found",
       [&](AuditTopology& t) { withCompiler(t, "c1"); },
       "compiler",
       "red",
       "appsrvlinux não encontrado em c1:$/cmp",
       {{"c1:$/cmp", "appsrvlinux não encontrado"}}},
      {"remote, 755",
       [&](AuditTopology& t) {
         // The user part stays in the name, both for reaching the host and in the reported
         // location.
         withCompiler(t, "user@c1", "/opt/cmp");
         t.hosts.compilerMode("user@c1", "755");
       },
       "compiler",
       "red",
       "appsrvlinux encontrado mas sem permissão 777 (atual: 755).",
       {{"user@c1:/opt/cmp", "permissão atual: 755"}}},
      {"remote, server that would be an option",
       [&](AuditTopology& t) { withCompiler(t, "-oProxyCommand=x"); },
       "compiler",
       "red",
       "server_compiler inválido: -oProxyCommand=x",
       {}},
      {"remote, folder with a quote",
       [&](AuditTopology& t) { withCompiler(t, "c1", "/opt/it's"); },
       "compiler",
       "red",
       "path_to_compiler do servidor remoto inválido: /opt/it's",
       {}},
      {"remote, host down",
       [&](AuditTopology& t) {
         withCompiler(t, "c1", "/opt/cmp");
         // The text of the ssh error is carried into the summary, and there is no item.
         t.hosts.down("c1");
       },
       "compiler",
       "red",
       "Erro ao conectar em c1: ssh: connect to host c1 port 22: Connection refused",
       {}},
  };
  for (const auto& c : cases) {
    AuditTopology t;
    c.setup(t);
    expectCheck(t, c);
  }
}

// A topology that passes every check: two binary folders of one version,
// one balancer found through its service, a compiler that anyone may run.
void greenTopology(AuditTopology& t) {
  // The blanks must be trimmed, or no section of the INIs below would match this environment.
  t.rec["environments"] = {" PRD "};
  t.file("rpo/prd/custom.rpo", "custom");
  for (const char* b : {"bin1", "bin2"}) {
    t.file(std::string(b) + "/appsrvlinux", "appserver 24.3");
    t.file(std::string(b) + "/dbapi.so", "dbapi 24");
    // The printers differ on purpose, since that check asks only whether they are present. The
    // binary and dbapi.so must be the same bytes in both folders, or their checks would turn
    // yellow.
    t.file(std::string(b) + "/printer", std::string("printer of ") + b);
  }
  const std::string sp = t.d.file("rpo/prd");
  // rpocustom is set in this file only and is relative, so it leads to the custom.rpo written
  // above. An environment that sets it in one file and omits it in the other is still consistent.
  t.ini("bin1/appserver.ini",
        appIni("PRD", sp, "1234", "appserver_prd", "app_environment_extra=PRD\n") + "[PRD]\nrpocustom=custom.rpo\n");
  t.ini("bin2/appserver.ini", appIni("PRD", sp, "1235", "appserver_prd2"));
  // Written without being added to path_to_ini, so the audit finds it through appserver_bal alone.
  // Its targets 1234 and 1235 are the [TCP] ports of the two INIs above.
  t.file("bal/appserver.ini",
         "[BALANCE_SMART_CLIENT_DESKTOP]\nREMOTE_SERVER_01=127.0.0.1 1234\nREMOTE_SERVER_02=127.0.0.1 1235\n");
  t.hosts.service("appserver_prd", t.d.file("bin1"));
  t.hosts.service("appserver_prd@h1", t.d.file("bin1"));
  t.hosts.service("appserver_prd2.sh@h2", t.d.file("bin2"));
  t.hosts.service("appserver_bal@h2", t.d.file("bal"));
  // The same service appears locally and on h1, and one declaration covers both. appserver_prd2.sh
  // matches the name in bin2 once its ending is dropped, and the balancer needs no declaration.
  t.rec["services"] = {"appserver_prd", "appserver_prd@h1", "appserver_prd2.sh@h2", "appserver_bal@h2"};
  chmodTo(t.file("cmp/appsrvlinux", "compiler"), fs::perms(0777));
  t.rec["path_to_compiler"] = t.d.file("cmp/appsrvlinux");
}

TEST(AuditReport, GradesAndShape) {
  {
    AuditTopology t;
    greenTopology(t);
    auto r = t.run();
    EXPECT_EQ(r.grade, "green") << r.toJson().dump(2);
    std::vector<std::string> ids;
    for (const auto& c : r.checks) ids.push_back(c.id);
    // The order is fixed as well as the set. Other checks in these tests pick entries by position,
    // such as checks[10] for service_ini_registered, and would silently read another one if the
    // order changed.
    EXPECT_EQ(ids, (std::vector<std::string>{"ini_readable", "principal_environment", "extra_has_principal",
                                             "sourcepath_exists", "rpocustom_exists", "env_consistency",
                                             "binary_timestamp", "shared_dbapi.so", "shared_printer", "balance_targets",
                                             "service_ini_registered", "compiler"}));
    json j = r.toJson();
    EXPECT_EQ(j["topology"], "Topologia 1");
    // An empty item list is written as null in the JSON, not as an empty array, so a reader has to
    // accept both forms.
    EXPECT_TRUE(j["checks"][0]["items"].is_null());
    EXPECT_EQ(j["checks"][7]["label"], "DBAPI (dbapi.so)");
    // Nineteen characters fit a date and time to the second, as in 2024-05-31 14:03:09, and leave
    // no room for a zone.
    EXPECT_EQ(j["generated_at"].get<std::string>().size(), 19u);
  }
  {
    // Yellow checks alone make a yellow report; one red check makes it red.
    AuditTopology t;
    greenTopology(t);
    // The printer goes first, because its absence is only yellow. Removing dbapi.so afterwards
    // adds a red check, and the grade follows the worst one while the yellow stays.
    fs::remove(t.d.file("bin2/printer"));
    EXPECT_EQ(t.run().grade, "yellow");
    fs::remove(t.d.file("bin2/dbapi.so"));
    EXPECT_EQ(t.run().grade, "red");
  }
  {
    AuditTopology t;
    // With no INI at all the report stops at one check with its own id, instead of twelve with
    // nothing to look at.
    auto r = t.run();
    EXPECT_EQ(r.grade, "red");
    ASSERT_EQ(r.checks.size(), 1u);
    EXPECT_EQ(r.checks[0], (AuditCheck{"ini_files",
                                       "Arquivos INI",
                                       "red",
                                       "Nenhum arquivo INI configurado para esta topologia (path_to_ini vazio).",
                                       {}}));
    EXPECT_TRUE(r.toJson()["checks"][0]["items"].is_null());
  }
}

TEST(AuditReport, UnknownTopologyAndUnreadableConfiguration) {
  bvtest::TempDir d;
  // The store is created before the file exists, and the error shows up only when the audit reads
  // it. The same store then sees the file once it is written, without being made again.
  bv::topology::ConfigStore store(d.file("config.json"));
  bvtest::FakeHosts hosts;
  auto missing = bv::inspect::generateAuditReport(store, "t1", hosts);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, bv::inspect::kAuditConfigUnreadable);
  d.write("config.json", R"([{"id": 7, "name": "Sete"}, {"id": "x"}])");
  auto unknown = bv::inspect::generateAuditReport(store, "t1", hosts);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), (bv::Error{"audit topology not found", bv::inspect::kAuditTopologyNotFound}));
  // The id is the number 7 in the file and the text "7" in the call; they must match. The record
  // has no INI files, and that still gives a report and not an error.
  auto byNumber = bv::inspect::generateAuditReport(store, "7", hosts);
  ASSERT_TRUE(byNumber.ok());
  EXPECT_EQ(byNumber->topology, "Sete");
}

// Hosts read side by side give the report one after the other gives, and a
// host that refuses once is not asked again in that report.
TEST(AuditReport, HostsReadSideBySideAsInOrder) {
  AuditTopology t;
  greenTopology(t);
  t.hosts.down("h3");
  for (const char* s : {"appserver_a@h3", "appserver_b@h3", "appserver_c@h3"}) t.rec["services"].push_back(s);
  // This service is already in the list. The repeat is there so that the runs are also compared
  // with a duplicate among the services.
  t.rec["services"].push_back("appserver_prd2.sh@h2");
  // The compiler is now looked for on the dead host too, so four parts of the audit need h3.
  t.rec["server_compiler"] = "h3";

  // The time of the run is the one field that may differ between two reports of the same topology,
  // so it is cleared before they are compared.
  auto strip = [](bv::inspect::AuditReport r) {
    r.generatedAt.clear();
    return r.toJson();
  };
  json inOrder = strip(t.run(1));
  EXPECT_EQ(t.hosts.sshCalls("h3"), 1);
  for (int width : {2, 4, 8}) EXPECT_EQ(strip(t.run(width)), inOrder) << width;
  // The count runs on over all reports: one call from the run in order and one from each of the
  // widths 2, 4 and 8. A refusal is thus remembered within a report but not carried to the next,
  // even when several services ask for h3 at once.
  EXPECT_EQ(t.hosts.sshCalls("h3"), 4);
  EXPECT_EQ(t.hosts.withoutDeadline(), 0);
  EXPECT_EQ(inOrder["grade"], "red");  // the compiler host is the dead one
  auto services = inOrder["checks"][10];
  EXPECT_EQ(services["severity"], "yellow");
  // These are the three services on h3, which could not be verified. The services on the other
  // hosts, the repeated one included, add nothing.
  EXPECT_EQ(services["items"].size(), 3u);
}

TEST(AuditReport, SshHostOfACommandLine) {
  using Argv = std::vector<std::string>;
  // The host is the first argument that is neither an option nor an option's value. -o and -p take
  // the next argument with them, -T stands alone and -- ends the options, so in the third case 22
  // and -T are passed over and h2 is found. An ssh inside a sh command line is not searched for,
  // and ssh without a host gives an empty text.
  const std::pair<Argv, std::string> cases[] = {
      {{"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", "h1", "base64 '/x'"}, "h1"},
      {{"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", "--", "user@c1", "stat"}, "user@c1"},
      {{"ssh", "-p", "22", "-T", "h2", "true"}, "h2"},
      {{"sh", "-c", "ssh h3 true"}, ""},
      {{"ssh"}, ""},
  };
  for (const auto& [argv, host] : cases) EXPECT_EQ(bv::inspect::HostRunner::sshHost(argv), host) << argv.back();
}

}  // namespace
