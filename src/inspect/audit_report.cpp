/*
 * Audits one topology by loading its record, parsing the INI files it lists, looking up the files
 * behind its services, and handing the results to independent checks that each return one graded
 * entry. Parsing comes before the checks because it splits the files into ordinary ones and
 * balancers, and that split decides which check sees which file. Commands for other hosts go
 * through one HostRunner shared by the service lookups and the compiler probe, so what one learns
 * about a dead host serves the other. With a hostWidth above 1 that remote work is done in
 * parallel before any check runs. The worst severity among the checks becomes the grade.
 */
#include "inspect/audit_report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/strings.hpp"
#include "ini/inifile.hpp"
#include "ini/unicase.hpp"
#include "inspect/file_hash.hpp"
#include "inspect/host_runner.hpp"
#include "inspect/service_files.hpp"
#include "service/service.hpp"

namespace bv::inspect {

namespace fs = std::filesystem;
using nlohmann::json;

// The pointer aims into the checks vector, so it is valid only while the report lives and checks
// does not grow. An unknown id gives null, which also happens for the usual ids when the report
// stopped early at an empty path_to_ini.
const AuditCheck* AuditReport::check(const std::string& id) const {
  for (const auto& c : checks)
    if (c.id == id) return &c;
  return nullptr;
}

json AuditReport::toJson() const {
  json list = json::array();
  for (const auto& c : checks) {
    // Stays JSON null when the check has no items, so a consumer must accept null as well as an
    // array; an empty array is not written.
    json items = nullptr;
    if (!c.items.empty()) {
      items = json::array();
      for (const auto& i : c.items) items.push_back({{"location", i.location}, {"detail", i.detail}});
    }
    list.push_back(
        {{"id", c.id}, {"label", c.label}, {"severity", c.severity}, {"summary", c.summary}, {"items", items}});
  }
  return {{"topology", topology}, {"grade", grade}, {"generated_at", generatedAt}, {"checks", list}};
}

namespace {

// AuditCheck keeps its severity as a std::string, so comparing it with these constants compares
// the characters and not the pointers.
constexpr const char* kGreen = "green";
constexpr const char* kYellow = "yellow";
constexpr const char* kRed = "red";

// The document is shared, so putting one ParsedIni in several lists does not copy or reparse the
// file, and a balancer found through a service can reuse the document its lookup already holds.
struct ParsedIni {
  std::string path;
  std::shared_ptr<ini::File> doc;
};

std::string localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Works on the text alone and does not follow symbolic links. "/a/./b//" is normalised to "/a/b/"
// and then loses its slash, giving "/a/b"; the size test keeps the root "/" intact. Code that
// compares folders or paths relies on this single spelling.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  std::string s = fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string dirOf(const std::string& p) {
  auto cut = p.find_last_of('/');
  if (cut == std::string::npos) return ".";
  // For a file directly under the root the cut is 0 and the substring would be empty, which
  // cleanPath turns into ".", so the root is passed explicitly.
  return cleanPath(cut == 0 ? "/" : p.substr(0, cut));
}

// A name that starts with "/" would still land beneath dir, so a caller that may hold an absolute
// path has to test for that first, as checkRpoCustom does.
std::string joinPath(const std::string& dir, const std::string& name) { return cleanPath(dir + "/" + name); }

std::string lower(std::string_view s) { return ini::ToLower(s); }

// A missing key and a blank value both come back as an empty string, and the checks treat both as
// not configured.
std::string getTrim(const ini::File& f, std::string_view section, std::string_view key) {
  auto v = f.Get(section, key);
  return v ? trim(*v) : std::string();
}

// The same two section names are tested in isBalanceFile; a new balancer section has to be added
// in both places, or a file is classified one way and its targets are read another.
bool isBalanceSection(std::string_view name) {
  return ini::EqualFold(name, "BALANCE_HTTP") || ini::EqualFold(name, "BALANCE_SMART_CLIENT_DESKTOP");
}

bool isBalanceFile(const ini::File& f) {
  return f.SectionExists("BALANCE_SMART_CLIENT_DESKTOP") || f.SectionExists("BALANCE_HTTP");
}

// Any section with a non-blank sourcepath counts as an environment here, whatever its name. The
// topology's own list of environments is not consulted, unlike in forEachEnvSection.
std::vector<std::string> envSections(const ini::File& f) {
  std::vector<std::string> out;
  for (const auto& s : f.Sections())
    if (!getTrim(f, s, "sourcepath").empty()) out.push_back(s);
  return out;
}

// A file whose only environment section is its principal environment.
bool singleEnvironment(const ini::File& f, const std::string& principal) {
  auto envs = envSections(f);
  // The size test also protects envs[0] when the file has no environment at all.
  return envs.size() == 1 && ini::EqualFold(envs[0], principal);
}

// The error_code overload makes an inaccessible path answer false instead of throwing out of the
// audit.
bool isDir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Follows symbolic links, so a dangling link counts as absent. Anything that exists and is not a
// directory is accepted.
bool isPresentFile(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Puts the largest group first, so the majority version leads and the odd ones follow. The map
// supplies groups in hash order and the stable sort keeps that order between groups of equal size,
// so equal input gives an equal report. Twelve digits are for display only; the grouping used the
// full hash.
std::vector<AuditItem> hashGroupItems(const std::map<std::string, std::vector<std::string>>& groups) {
  std::vector<std::pair<std::string, std::vector<std::string>>> ordered(groups.begin(), groups.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  std::vector<AuditItem> out;
  for (auto& [hash, paths] : ordered) {
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) out.push_back({p, "hash " + hash.substr(0, 12)});
  }
  return out;
}

// One red decides at once, and yellow is only remembered because a later red outranks it. An empty
// list is green.
std::string grade(const std::vector<AuditCheck>& checks) {
  bool yellow = false;
  for (const auto& c : checks) {
    if (c.severity == kRed) return kRed;
    yellow = yellow || c.severity == kYellow;
  }
  return yellow ? kYellow : kGreen;
}

// ---- the checks ------------------------------------------------------------

AuditCheck checkReadable(const std::vector<AuditItem>& readErrors, size_t listed) {
  AuditCheck c{"ini_readable", "Leitura dos arquivos INI", kGreen,
               "Todos os arquivos INI configurados foram lidos com sucesso.", readErrors};
  if (readErrors.empty()) return c;
  // listed is the number of configured paths that are not blank: one failure out of three is
  // yellow, three out of three leaves nothing to audit and is red.
  if (readErrors.size() < listed) {
    c.severity = kYellow;
    c.summary = "Alguns arquivos INI não puderam ser lidos.";
  } else {
    c.severity = kRed;
    c.summary = "Nenhum arquivo INI pôde ser lido.";
  }
  return c;
}

// Groups the files by their app_environment and expects one group at most. Files that hold only
// their own environment stay out of the comparison, so three such files with three names do not
// conflict. PROD in two other files and HML in a third make two groups, and the result is red with
// three items.
AuditCheck checkPrincipal(const std::vector<ParsedIni>& inis) {
  AuditCheck c{"principal_environment", "Ambiente principal (app_environment)", kGreen, "", {}};
  std::map<std::string, std::vector<std::string>> values;  // value as written -> files
  bool single = false;
  for (const auto& f : inis) {
    std::string v = getTrim(*f.doc, "general", "app_environment");
    if (v.empty()) continue;
    if (singleEnvironment(*f.doc, v)) {
      single = true;
      continue;
    }
    values[v].push_back(f.path);
  }
  if (values.empty()) {
    // No value was left to compare: single tells whether that is because single-environment files
    // were set aside, which is fine, or because no file names a principal at all.
    if (!single) {
      c.severity = kRed;
      c.summary = "Nenhum ambiente principal (app_environment) configurado em qualquer INI.";
    } else {
      c.summary = "Ambiente principal definido (arquivos de ambiente único).";
    }
    return c;
  }
  if (values.size() == 1) {
    c.summary = "Ambiente principal único: " + values.begin()->first;
    return c;
  }
  c.severity = kRed;
  c.summary = "Múltiplos ambientes principais divergentes — deve haver apenas um por topologia.";
  for (const auto& [v, paths] : values)
    for (const auto& p : paths) c.items.push_back({p, "app_environment=" + v});
  return c;
}

AuditCheck checkExtra(const std::vector<ParsedIni>& inis) {
  AuditCheck c{"extra_has_principal", "Principal presente em app_environment_extra", kGreen, "", {}};
  int counted = 0;
  for (const auto& f : inis) {
    auto raw = f.doc->Get("general", "app_environment_extra");
    if (!raw) continue;
    std::vector<std::string> list;
    for (auto& part : split(*raw, ','))
      if (auto t = trim(part); !t.empty()) list.push_back(t);
    // A value of only commas and blanks yields no names and is treated like a missing key.
    if (list.empty()) continue;
    std::string principal = getTrim(*f.doc, "general", "app_environment");
    if (!principal.empty() && singleEnvironment(*f.doc, principal)) continue;
    // Counts the files that were really judged, so that nothing to validate can be told apart from
    // everything in order. A file with an extra list but no principal is counted and reported too.
    ++counted;
    if (principal.empty()) {
      c.items.push_back({f.path, "app_environment_extra definido sem app_environment"});
      continue;
    }
    // With app_environment=PROD and the list "hml, prod", the parts are trimmed to hml and prod
    // and the second matches, since case is ignored.
    bool found =
        std::any_of(list.begin(), list.end(), [&](const std::string& e) { return ini::EqualFold(e, principal); });
    if (!found)
      c.items.push_back(
          {f.path, "app_environment=" + principal + " ausente de app_environment_extra=" + join(list, ",")});
  }
  if (counted == 0) {
    c.summary = "Nenhum app_environment_extra para validar.";
  } else if (!c.items.empty()) {
    c.severity = kRed;
    c.summary = "Há app_environment_extra que não inclui o ambiente principal (app_environment).";
  } else {
    c.summary = "Todo app_environment_extra inclui o ambiente principal.";
  }
  return c;
}

// Each (file, environment section) pair the two repository checks walk.
void forEachEnvSection(const std::vector<ParsedIni>& inis, const std::set<std::string>& envSet,
                       const std::function<void(const ParsedIni&, const std::string&)>& fn) {
  // envSet must hold trimmed lower-case names, as generateAuditReport builds it; each section name
  // is lowered before the lookup. An environment without a section in a file is simply not visited
  // there.
  for (const auto& f : inis)
    for (const auto& s : f.doc->Sections())
      if (envSet.count(lower(s))) fn(f, s);
}

// Tests the folders on the machine that runs the audit. Sections without a sourcepath are passed
// over and do not count as failures.
AuditCheck checkSourcePaths(const std::vector<ParsedIni>& inis, const std::set<std::string>& envSet) {
  AuditCheck c{"sourcepath_exists", "SourcePath dos ambientes", kGreen, "", {}};
  int counted = 0;
  forEachEnvSection(inis, envSet, [&](const ParsedIni& f, const std::string& s) {
    std::string sp = getTrim(*f.doc, s, "sourcepath");
    if (sp.empty()) return;
    ++counted;
    if (!isDir(sp)) c.items.push_back({s + " (" + f.path + ")", "sourcepath inexistente: " + sp});
  });
  if (counted == 0) {
    // Finding no sourcepath at all is yellow, while checkRpoCustom stays green when no rpocustom
    // exists.
    c.severity = kYellow;
    c.summary = "Nenhum sourcepath encontrado para validar.";
  } else if (!c.items.empty()) {
    c.severity = kRed;
    c.summary = "Existem ambientes com sourcepath apontando para diretório inexistente.";
  } else {
    c.summary = "Todos os sourcepaths apontam para diretórios válidos.";
  }
  return c;
}

AuditCheck checkRpoCustom(const std::vector<ParsedIni>& inis, const std::set<std::string>& envSet) {
  AuditCheck c{"rpocustom_exists", "RPO Custom dos ambientes", kGreen, "", {}};
  int counted = 0;
  forEachEnvSection(inis, envSet, [&](const ParsedIni& f, const std::string& s) {
    std::string rc = getTrim(*f.doc, s, "rpocustom");
    if (rc.empty()) return;
    ++counted;
    std::string sp = getTrim(*f.doc, s, "sourcepath");
    // A relative rpocustom is taken from the sourcepath of the same section: /opt/prod with
    // custom.rpo gives /opt/prod/custom.rpo. An absolute one, or one without a sourcepath beside
    // it, is used as written.
    std::string resolved = (!startsWith(rc, "/") && !sp.empty()) ? joinPath(sp, rc) : rc;
    if (!isPresentFile(resolved)) c.items.push_back({s + " (" + f.path + ")", "rpocustom inexistente: " + resolved});
  });
  if (counted == 0) {
    c.summary = "Nenhum rpocustom configurado.";
  } else if (!c.items.empty()) {
    c.severity = kYellow;
    c.summary = "Existem rpocustom apontando para arquivo inexistente.";
  } else {
    c.summary = "Todos os rpocustom apontam para arquivos válidos.";
  }
  return c;
}

// Compares sourcepath and rpocustom separately for each environment across all ordinary files.
// Values are lowered before the comparison, and the items show them in that form.
AuditCheck checkConsistency(const std::vector<ParsedIni>& inis, const std::set<std::string>& envSet) {
  AuditCheck c{"env_consistency", "Consistência dos ambientes entre INIs", kGreen, "", {}};
  for (const auto& env : envSet) {
    for (const char* key : {"sourcepath", "rpocustom"}) {
      std::map<std::string, std::string> seen;  // value -> last file that gave it
      for (const auto& f : inis)
        for (const auto& s : f.doc->Sections()) {
          if (lower(s) != env) continue;
          std::string v = lower(getTrim(*f.doc, s, key));
          if (!v.empty()) seen[v] = f.path;
        }
      // Zero entries means nobody sets the key and one means all agree, so a file that leaves it
      // blank causes no conflict. If two files say /a and a third says /b, there are two entries
      // and two items, the first naming the later of the two files.
      if (seen.size() < 2) continue;
      for (const auto& [v, path] : seen) c.items.push_back({env + " — " + key + " (" + path + ")", v});
    }
  }
  if (!c.items.empty()) {
    c.severity = kRed;
    c.summary = "Há ambientes com sourcepath/rpocustom divergentes entre os arquivos INI.";
  } else {
    c.summary = "sourcepath e rpocustom consistentes entre todos os INIs.";
  }
  return c;
}

// Looks for the binary beside each ordinary INI file and groups the copies by hash, so more than
// one group means different versions. Two INI files in one folder lead to the same binary and the
// same group, and so cannot cause a divergence by themselves.
AuditCheck checkBinary(const std::vector<std::string>& binaryPaths, const std::string& name) {
  AuditCheck c{"binary_timestamp", "Versão do binário do AppServer", kGreen, "", {}};
  std::map<std::string, std::vector<std::string>> groups;
  int missing = 0;
  for (const auto& p : binaryPaths) {
    std::string bin = joinPath(dirOf(p), name);
    std::error_code ec;
    if (!fs::exists(bin, ec)) {
      ++missing;
      continue;
    }
    auto h = hashFile(bin);
    if (!h) {
      c.items.push_back({bin, "erro ao ler: " + h.message()});
      continue;
    }
    groups[*h].push_back(bin);
  }
  if (groups.empty()) {
    c.severity = kYellow;
    c.summary = "Nenhum binário " + name + " encontrado para comparar.";
  } else if (groups.size() > 1) {
    c.severity = kYellow;
    c.summary = "Versões do binário " + name + " divergem entre os serviços.";
    for (auto& i : hashGroupItems(groups)) c.items.push_back(std::move(i));
  } else {
    c.summary = "Todos os binários " + name + " são idênticos (hash " + groups.begin()->first.substr(0, 12) + ").";
    // Missing copies are weighed only here, because the other two branches are yellow already.
    if (missing > 0) {
      c.severity = kYellow;
      c.summary += " (porém alguns binários não foram localizados).";
    }
  }
  return c;
}

// The set only detects repeats; the vector keeps the folders in the order they were first met,
// which becomes the order of the items.
std::vector<std::string> uniqueDirs(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& p : paths)
    if (auto d = dirOf(p); seen.insert(d).second) out.push_back(d);
  return out;
}

// compare chooses between hashing the copies and testing only that they exist, and missingSeverity
// is the weight of an absent file. The check's id contains the file name, so it differs by
// platform: shared_dbapi.so or shared_dbapi.dll.
AuditCheck checkSharedFile(const std::vector<std::string>& binaryPaths, const std::string& file, std::string label,
                           bool compare, const char* missingSeverity) {
  AuditCheck c{"shared_" + file, std::move(label), kGreen, "", {}};
  auto dirs = uniqueDirs(binaryPaths);
  // Happens when no listed INI was both readable and ordinary, since only those contribute a
  // folder.
  if (dirs.empty()) {
    c.severity = kYellow;
    c.summary = "Nenhuma pasta de binários para verificar.";
    return c;
  }
  std::vector<AuditItem> missing;
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& d : dirs) {
    std::string p = joinPath(d, file);
    if (!isPresentFile(p)) {
      missing.push_back({d, file + " ausente"});
      continue;
    }
    if (!compare) continue;
    auto h = hashFile(p);
    if (!h) {
      c.items.push_back({p, "erro ao ler: " + h.message()});
      continue;
    }
    groups[*h].push_back(p);
  }
  for (auto& m : missing) c.items.push_back(std::move(m));
  // Absence outranks divergence: while one folder lacks the file, differing versions in the others
  // are not mentioned.
  if (!missing.empty()) {
    c.severity = missingSeverity;
    c.summary = file + " ausente em uma ou mais pastas de binários.";
  } else if (compare && groups.size() > 1) {
    c.severity = kYellow;
    c.summary = file + " presente, porém com versões diferentes entre as pastas.";
    for (auto& i : hashGroupItems(groups)) c.items.push_back(std::move(i));
  } else {
    c.summary = file + (compare ? " presente e idêntico em todas as pastas." : " presente em todas as pastas.");
  }
  return c;
}

// The port stays text because it is looked up as text among the port values of the INI files.
struct BalanceTarget {
  std::string key, host, port;
};

// Takes the line by value because the first "=" is overwritten with a space, which makes "KEY=host
// 1234" and "KEY = host 1234" split alike into KEY, host and 1234. The last word is taken as the
// port, and words between the host and the port are ignored.
std::optional<BalanceTarget> parseBalanceEntry(std::string line) {
  if (auto eq = line.find('='); eq != std::string::npos) line[eq] = ' ';
  std::vector<std::string> words;
  std::string w;
  for (char ch : line) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f') {
      if (!w.empty()) words.push_back(std::move(w));
      // A moved-from string has an unspecified value, so it must be cleared before the next word
      // is collected.
      w.clear();
    } else {
      w += ch;
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  if (words.size() < 3) return std::nullopt;
  const std::string& port = words.back();
  // This is what separates targets from other settings in the section: a line such as "a = b c"
  // has three words, but its last is not made of one to five digits.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return BalanceTarget{words[0], words[1], port};
}

AuditCheck checkBalanceTargets(const std::vector<ParsedIni>& balancers, const std::vector<ParsedIni>& inis) {
  AuditCheck c{"balance_targets", "Destinos do balanceador", kGreen, "", {}};
  if (balancers.empty()) {
    c.summary = "Nenhum arquivo de balanceamento nesta topologia.";
    return c;
  }
  // Only sections with type=TCPIP count, so a port set in another kind of section does not satisfy
  // a target.
  std::set<std::string> ports;
  for (const auto& f : inis)
    for (const auto& s : f.doc->Sections())
      if (ini::EqualFold(getTrim(*f.doc, s, "type"), "TCPIP"))
        if (auto p = getTrim(*f.doc, s, "port"); !p.empty()) ports.insert(p);
  std::vector<AuditItem> empty, wrongPort;
  for (const auto& b : balancers) {
    // Counted over all balance sections of the file, so one section with a target is enough to
    // keep the file from being called empty.
    int targets = 0;
    for (const auto& s : b.doc->Sections()) {
      if (!isBalanceSection(s)) continue;
      for (const auto& line : b.doc->SectionContentLines(s)) {
        auto t = parseBalanceEntry(line);
        if (!t) continue;
        ++targets;
        if (!ports.count(t->port))
          wrongPort.push_back({b.path, t->key + " = " + t->host + " " + t->port + " → porta " + t->port +
                                           " não configurada em nenhum INI ([TCP] type=TCPIP port=" + t->port + ")"});
      }
    }
    if (targets == 0)
      empty.push_back({b.path, "balanceador sem nenhum servidor de destino configurado (REMOTE_SERVER_?\?)"});
  }
  c.items = empty;
  c.items.insert(c.items.end(), wrongPort.begin(), wrongPort.end());
  // A balancer without targets decides the severity over a wrong port, but the items of both kinds
  // are already in the list.
  if (!empty.empty()) {
    c.severity = kRed;
    c.summary = "Há balanceador sem nenhum servidor de destino configurado (REMOTE_SERVER_?\?).";
  } else if (!wrongPort.empty()) {
    c.severity = kYellow;
    c.summary = "Há destinos do balanceador apontando para portas não configuradas em nenhum INI.";
  } else {
    c.summary = "Todos os destinos do balanceador apontam para portas configuradas.";
  }
  return c;
}

// The host goes first and the suffix second, since ".sh" is at the end only once the host is gone:
// "app01.sh@hostb" becomes "app01.sh" and then "app01". Without an "@" the whole name is kept.
std::string serviceBaseName(const std::string& service) {
  std::string s = trim(service.substr(0, service.find('@')));
  if (endsWith(s, ".sh")) s = trim(s.substr(0, s.size() - 3));
  return s;
}

AuditCheck checkServices(const std::vector<ParsedIni>& allInis, const std::vector<std::string>& services,
                         ServiceFiles& files, const std::string& binaryName) {
  AuditCheck c{"service_ini_registered", "Serviços presentes nos arquivos INI (path_to_ini)", kGreen, "", {}};
  if (allInis.empty()) {
    c.severity = kYellow;
    c.summary = "Nenhum arquivo INI legível para validar os serviços.";
    return c;
  }
  // Names come from every readable file of path_to_ini, balancers included, and are lowered to
  // match the lookup below.
  std::set<std::string> declared;
  for (const auto& f : allInis)
    for (const auto& s : f.doc->Sections())
      if (ini::EqualFold(s, "Service"))
        if (auto n = lower(getTrim(*f.doc, s, "name")); !n.empty()) declared.insert(n);
  int counted = 0;
  bool undeclared = false, unverified = false;
  for (const auto& svc : services) {
    const ServiceLookup& l = files.get(svc);
    // An empty dir together with a reason means the host gave no answer, so the service is neither
    // declared nor undeclared and must not reach the tests below.
    if (l.exec.dir.empty() && !l.unreachable.empty()) {
      unverified = true;
      const std::string host = ServiceFiles::hostOf(svc);
      c.items.push_back({svc, "host " + host + " inacessível (" + l.unreachable +
                                  "); serviço não verificado — confira o acesso ssh a " + host});
      continue;
    }
    if (!ini::EqualFold(l.exec.exe, binaryName)) continue;
    // A service whose INI is a balancer is left out even if it runs the same binary.
    if (l.ini && isBalanceFile(*l.ini)) continue;
    std::string base = serviceBaseName(svc);
    if (base.empty()) continue;
    ++counted;
    if (!declared.count(lower(base))) {
      undeclared = true;
      c.items.push_back({svc, "serviço não declarado em nenhum [Service] name dos INIs de path_to_ini"});
    }
  }
  if (undeclared) {
    c.severity = kRed;
    c.summary = "Há serviços de AppServer não declarados em nenhum [Service] dos arquivos INI (path_to_ini).";
  } else if (unverified) {
    // Tested before the zero count, so that a topology whose hosts are all down is not reported as
    // having nothing to validate.
    c.severity = kYellow;
    c.summary = "Há serviços que não puderam ser verificados (host inacessível).";
  } else if (counted == 0) {
    c.summary = "Nenhum serviço de AppServer para validar.";
  } else {
    c.summary = "Todos os serviços de AppServer estão declarados em [Service] nos arquivos INI.";
  }
  return c;
}

// Fixed ASCII ranges keep the answer independent of the locale. An empty string passes, so callers
// test for that themselves.
bool onlyChars(const std::string& s, std::string_view extra) {
  return std::all_of(s.begin(), s.end(), [&](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           extra.find(ch) != std::string_view::npos;
  });
}

std::string octal4(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

AuditCheck checkCompiler(const topology::Record& rec, HostRunner& runner, const std::string& binaryName,
                         bool isWindows) {
  // Starts red and turns green only where the binary is found acceptable, so each early return
  // needs nothing more than a summary. A configured server_compiler sends the question over ssh;
  // otherwise the local file is examined.
  AuditCheck c{"compiler", "Compilador configurado", kRed, "", {}};
  if (rec.pathToCompiler.empty()) {
    c.summary = "path_to_compiler não configurado para esta topologia.";
    return c;
  }
  const std::string folder = dirOf(rec.pathToCompiler);
  const std::string server = trim(rec.serverCompiler);
  if (!server.empty()) {
    const std::string remote = rec.pathToCompilerLocation.empty() ? folder : rec.pathToCompilerLocation;
    // A leading "-" would make ssh read the server name as an option.
    if (server[0] == '-' || !onlyChars(server, "-._@")) {
      c.summary = "server_compiler inválido: " + server;
      return c;
    }
    // The folder is placed between single quotes in the remote command. Spaces are therefore
    // allowed, but a quote is not, since it would end the quoting.
    if (remote.empty() || !onlyChars(remote, " -./_@")) {
      c.summary = "path_to_compiler do servidor remoto inválido: " + remote;
      return c;
    }
    // The echo makes the remote command succeed even when stat fails, so a failed run points to
    // the connection or the shell, and a missing file arrives as the word NOTFOUND.
    process::Command cmd =
        service::sshCommand(server, 15, "stat -c %a '" + remote + "/appsrvlinux' 2>/dev/null || echo NOTFOUND", true);
    cmd.out = process::Sink::Capture;
    cmd.err = process::Sink::Capture;
    process::RunResult r = runner.run(cmd);
    if (!r.ok()) {
      std::string why = runner.unreachable(server);
      c.summary = "Erro ao conectar em " + server + ": " + (why.empty() ? r.errorText() : why);
      return c;
    }
    const std::string mode = trim(r.out);
    const std::string where = server + ":" + remote;
    if (mode.empty() || mode == "NOTFOUND") {
      c.items.push_back({where, "appsrvlinux não encontrado"});
      c.summary = "appsrvlinux não encontrado em " + where;
    } else if (mode == "777") {
      c.severity = kGreen;
      c.summary = "appsrvlinux OK — permissões 777 em " + where;
    } else {
      c.items.push_back({where, "permissão atual: " + mode});
      c.summary = "appsrvlinux encontrado mas sem permissão 777 (atual: " + mode + ").";
    }
    return c;
  }
  const std::string bin = joinPath(folder, binaryName);
  struct stat st {};
  if (::stat(bin.c_str(), &st) != 0) {
    c.items.push_back({bin, "não encontrado"});
    c.summary = binaryName + " não encontrado em " + folder + ".";
    return c;
  }
  // Drops the file type and special bits, so 0100755 becomes 0755, shown as "0755". On Windows
  // finding the file is enough and the bits are not judged.
  unsigned perm = st.st_mode & 0777;
  if (isWindows || perm == 0777) {
    c.severity = kGreen;
    c.summary = binaryName + " OK — encontrado em " + folder + ".";
    return c;
  }
  c.items.push_back({bin, "permissão atual: " + octal4(perm)});
  c.summary = "appsrvlinux encontrado mas sem permissão 777 (atual: " + octal4(perm) + ").";
  return c;
}

}  // namespace

Result<AuditReport> generateAuditReport(const topology::ConfigStore& store, const std::string& topologyId,
                                        process::CommandRunner& baseRunner, const AuditOptions& opts) {
  auto loaded = store.load();
  if (!loaded) return err(loaded.message(), kAuditConfigUnreadable);
  // rec points into the configuration held by loaded, which therefore has to stay in scope until
  // the report is finished.
  const topology::Record* rec = topology::findText(**loaded, topologyId);
  if (!rec) return err("audit topology not found", kAuditTopologyNotFound);

  AuditReport report;
  report.topology = rec->name;
  report.generatedAt = localNow();

  std::vector<std::string> iniPaths;
  for (const auto& p : rec->pathToIni)
    if (!trim(p).empty()) iniPaths.push_back(p);
  // The report then carries this single check in place of the usual ones, and the grade is set by
  // hand because grade() is not reached.
  if (iniPaths.empty()) {
    report.grade = kRed;
    report.checks.push_back({"ini_files",
                             "Arquivos INI",
                             kRed,
                             "Nenhum arquivo INI configurado para esta topologia (path_to_ini vazio).",
                             {}});
    return report;
  }

  const bool win = opts.isWindows;
  const std::string binaryName = win ? "appserver.exe" : "appsrvlinux";
  const std::string dbapiName = win ? "dbapi.dll" : "dbapi.so";
  const std::string printerName = win ? "printer.exe" : "printer";

  std::vector<std::string> services;
  for (const auto& s : rec->services)
    if (!s.empty()) services.push_back(s);

  HostRunner runner(baseRunner, opts.commandDeadline, opts.skipUnreachableHosts);
  ServiceFiles files(runner, win);
  // Filled only by the parallel stage; when it is still empty at the end, the compiler check runs
  // in its turn.
  std::optional<AuditCheck> compiler;
  if (opts.hostWidth > 1) {
    // Each host's files in one job, and the compiler probe beside them.
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back([&] { compiler = checkCompiler(*rec, runner, binaryName, win); });
    std::map<std::string, std::vector<std::string>> byHost;
    // Grouping by host gives one job per host: its files are read one after another while other
    // hosts proceed alongside.
    for (const auto& s : services) byHost[ServiceFiles::hostOf(s)].push_back(s);
    for (const auto& entry : byHost)
      jobs.emplace_back([&files, &names = entry.second] {
        for (const auto& n : names) (void)files.get(n);
      });
    // The jobs hold references to compiler, runner, files and byHost, so all of them must have
    // finished when this returns. Their lookups are discarded here and asked for again by the
    // checks.
    service::runBounded(jobs, opts.hostWidth);
  }

  std::vector<AuditItem> readErrors;
  std::vector<ParsedIni> ordinary, balancers, readable;
  std::vector<std::string> binaryPaths;
  std::set<std::string> known;
  for (const auto& p : iniPaths) {
    auto f = ini::Parse(p);
    if (!f) {
      readErrors.push_back({p, f.message()});
      continue;
    }
    ParsedIni parsed{p, std::make_shared<ini::File>(std::move(*f))};
    readable.push_back(parsed);
    // Remembers the path in its normalised lower-case form so that the service loop below does not
    // add a listed balancer a second time.
    known.insert(lower(cleanPath(p)));
    if (isBalanceFile(*parsed.doc)) {
      balancers.push_back(parsed);
    } else {
      ordinary.push_back(parsed);
      // Balancers add no path here, so their folders are not searched for binaries or libraries.
      binaryPaths.push_back(p);
    }
  }
  for (const auto& s : services) {
    const ServiceLookup& l = files.get(s);
    if (!l.ini || !isBalanceFile(*l.ini)) continue;
    // The insert tests and marks in one step, so two services that share a balancer file add it
    // once. These files do not join readable, and their [Service] names do not count as declared.
    if (known.insert(lower(cleanPath(l.iniPath))).second) balancers.push_back({l.iniPath, l.ini});
  }

  std::set<std::string> envSet;
  for (const auto& e : rec->environments)
    if (auto t = lower(trim(e)); !t.empty()) envSet.insert(t);

  auto& checks = report.checks;
  checks.push_back(checkReadable(readErrors, iniPaths.size()));
  checks.push_back(checkPrincipal(ordinary));
  checks.push_back(checkExtra(ordinary));
  checks.push_back(checkSourcePaths(ordinary, envSet));
  checks.push_back(checkRpoCustom(ordinary, envSet));
  checks.push_back(checkConsistency(ordinary, envSet));
  checks.push_back(checkBinary(binaryPaths, binaryName));
  checks.push_back(checkSharedFile(binaryPaths, dbapiName, "DBAPI (" + dbapiName + ")", true, kRed));
  checks.push_back(checkSharedFile(binaryPaths, printerName, "Biblioteca de Impressão", false, kYellow));
  checks.push_back(checkBalanceTargets(balancers, ordinary));
  checks.push_back(checkServices(readable, services, files, binaryName));
  checks.push_back(compiler ? std::move(*compiler) : checkCompiler(*rec, runner, binaryName, win));
  // Has to follow the last push, since a check added later would not affect the grade.
  report.grade = grade(checks);
  return report;
}

}  // namespace bv::inspect
