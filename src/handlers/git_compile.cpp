/*
 * Pulls a tenant's git project and compiles the sources that the pull changed. GitCompile wraps
 * gitCompile in the fault guard; gitCompile checks the request and the settings, notes HEAD,
 * pulls, and compares the old HEAD with the new one. It then gives runCompile a provider that
 * copies the changed files into the folder it is handed. The log row starts only when there is
 * something to compile, so failures before that show in the answer and, once the job has been
 * announced, in alerts. GitCheck separately reports whether git can be run.
 */
#include "handlers/git_compile.hpp"

#include <sys/stat.h>

#include <sstream>

#include "core/logger.hpp"
#include "core/process.hpp"
#include "core/strings.hpp"
#include "handlers/helpers.hpp"
#include "handlers/panic_guard.hpp"
#include "release/compile.hpp"
#include "release/git.hpp"
#include "topology/secret.hpp"

namespace bv::handlers {

namespace {

// accessToken first holds the stored form, and the opened value once gitCompile has unsealed it.
struct GitSettings {
  std::string repoUrl, branch, projectFolder, targetEnvironment, accessToken;
};

// An absent key and a value that is not text both give "", which the callers treat as not given.
std::string textOf(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void GitCompileHandler::Routes(policy::RouteGroup& g) {
  g.get(
      "/git-check", [this](Request& r) { return GitCheck(r); }, policy::signedIn);
  g.post(
      "/git-compile", [this](Request& r) { return GitCompile(r); },
      policy::env(policy::Right::Compile, policy::inHandler));
}

Response GitCompileHandler::GitCheck(Request&) {
  // Git not found, a timeout and a failing exit all lead to the same 200 answer with installed
  // false.
  auto git = process::lookPath("git");
  ordered_json none{{"installed", false}, {"version", ""}};
  if (!git) return jsonOK(none);
  auto cmd = process::Command::of({*git, "--version"});
  // Keeps a hanging git from holding the request for longer than ten seconds.
  cmd.timeout = std::chrono::seconds(10);
  cmd.err = process::Sink::Null;
  auto r = (Runner ? *Runner : process::systemRunner()).run(cmd);
  if (!r.ok()) return jsonOK(none);
  ordered_json found{{"installed", true}, {"version", trim(r.out)}};
  return jsonOK(found);
}

Response GitCompileHandler::gitCompile(Request& req, std::int64_t& logId) {
  auto body = decodeObject(req);
  if (!body) return jsonError("invalid JSON body", 400);
  std::string tenant = trim(textOf(*body, "tenant"));
  if (tenant.empty()) return jsonError("tenant is required", 400);
  auto defragIt = body->find("runDefrag");
  // Only a JSON true turns it on; the text "true" or the number 1 leaves it off.
  bool defrag = defragIt != body->end() && defragIt->is_boolean() && defragIt->get<bool>();

  auto list = CompileH->Topologies->load();
  if (!list) return jsonError(release::configLoadText(list.error()) + ": " + list.message(), 500);
  // rec points into the loaded list, so list has to stay alive while rec is read.
  const topology::Record* rec = topology::findText(**list, tenant);
  if (!rec) return jsonError("tenant " + tenant + " not found in config.json", 500);
  GitSettings gs{trim(rec->gitRepoUrl), rec->gitBranch, rec->gitProjectFolder, rec->gitTargetEnvironment,
                 rec->gitAccessToken};
  if (topology::SecretBox::isSealed(gs.accessToken)) {
    // Failing to open the box and failing to open the value end up in the same Result, so one
    // check covers both. A token that is not sealed skips this block and is used as stored.
    auto box = topology::SecretBox::open(DataDir);
    auto plain = box ? box->openValue(gs.accessToken) : Result<std::string>(box.error());
    if (!plain) return jsonError("cannot read git_access_token: " + plain.message(), 500);
    gs.accessToken = *plain;
  }

  // The request wins over the tenant's settings; a blank value such as " " counts as not given and
  // falls back to the configured target.
  std::string environment = trim(textOf(*body, "environment"));
  if (environment.empty()) environment = trim(gs.targetEnvironment);
  if (environment.empty()) return jsonError("environment is required (not set in request or automation settings)", 400);
  if (gs.projectFolder.empty()) return jsonError("git_project_folder not configured in automation settings", 400);
  const CompileSourceHandler& ch = *CompileH;
  // Can only be checked now, as the environment may come from the settings, and must come before
  // git touches the project folder.
  if (auto denied = ch.Rights.require(req, policy::Right::Compile, tenant, environment)) return *denied;
  auto git = process::lookPath("git");
  if (!git) return jsonError("git is not installed on this server", 500);
  struct stat st;
  // stat accepts a file as well as a directory, which matters because .git is a plain file in a
  // linked worktree.
  if (::stat(release::joinPath(gs.projectFolder, ".git").c_str(), &st) != 0)
    return jsonError("git_project_folder '" + gs.projectFolder + "' is not a git repository", 400);

  release::GitRemote remote = release::buildGitAuthURL(gs.repoUrl, gs.accessToken);
  std::string name = compileTopologyName(*ch.Topologies, tenant);
  release::JobContext c = CompileH->jobContext(req);
  release::sendAlert(c, "Iniciando git pull e compilação de fontes...");

  release::GitRun run{*git, gs.projectFolder, nullptr, GitTimeout, Runner};
  // Has to be read before the pull: afterwards HEAD is already the new commit, and comparing it
  // with itself would list no files.
  auto oldHead = release::runGitCmd(run, {"rev-parse", "HEAD"});
  if (!oldHead) {
    release::sendAlert(c, "Erro: falha ao obter HEAD do repositório");
    return jsonError("failed to read git HEAD: " + oldHead.message(), 500);
  }
  release::GitRun pullRun = run;
  // Only the pull gets the remote; rev-parse and diff work locally. The pointer refers to the
  // local `remote`, which outlives the run.
  pullRun.remote = &remote;
  pullRun.timeout = PullTimeout;
  std::string branch = gs.branch.empty() ? "main" : gs.branch;
  auto pulled = release::runGitCmd(pullRun, {"pull", remote.url, branch});
  if (!pulled) {
    release::sendAlert(c, "Erro: git pull falhou \u2014 " + pulled.message());
    return jsonError("git pull failed: " + pulled.message(), 500);
  }
  std::string pullOutput = *pulled;
  logger::info("[git-compile] git pull", {{"output", pullOutput}});
  // Names as they are (not octal-quoted, so "Relatório.prw" keeps its extension), and no deleted files:
  // a source the pull removed has nothing to compile and would fail the copy.
  release::GitRun diffRun = run;
  diffRun.config = {{"core.quotePath", "false"}};
  // Compares the two end points, however many commits the pull brought: a file changed in two of
  // them is listed once, and one changed and then changed back is not listed.
  auto diff = release::runGitCmd(diffRun, {"diff", "--name-only", "--diff-filter=d", *oldHead, "HEAD"});
  if (!diff) {
    release::sendAlert(c, "Erro: falha ao obter arquivos alterados");
    return jsonError("git diff failed: " + diff.message(), 500);
  }

  std::vector<std::string> changed, names;
  std::istringstream lines(*diff);
  for (std::string l; std::getline(lines, l);) {
    l = trim(l);
    if (!l.empty() && release::allowedSourceFile(l)) changed.push_back(l);
  }
  // Answers 200 without a log row or a compile, also when the pull brought only other kinds of
  // files.
  if (changed.empty()) {
    release::sendAlert(c, "Nenhum arquivo .prw/.tlpp alterado no pull. Compilação não necessária.");
    return jsonOK(ordered_json{{"message", "Already up to date. No .prw/.tlpp files changed."},
                               {"pull_output", pullOutput},
                               {"changed_files", json::array()}});
  }
  // names[i] belongs to changed[i], "src/fin/a.prw" giving "a.prw"; the provider relies on the
  // shared index.
  for (const auto& f : changed) names.push_back(release::lastElement(f));

  // Captures locals by reference, so it may run only while gitCompile is active, as it does inside
  // runCompile. The first file that cannot be copied ends it with an error instead of a partial
  // list.
  release::SourceProvider provider = [&](const std::string& folder) -> Result<std::vector<release::SourceFile>> {
    std::vector<release::SourceFile> placed;
    for (size_t i = 0; i < changed.size(); ++i) {
      std::string dest = release::joinPath(folder, names[i]);
      // x/a.prw and y/a.prw both go to a.prw in the flat folder. The later copy uses the same
      // destination, and the name is placed in the list only once.
      bool seen = false;
      for (const auto& p : placed) seen = seen || p.name == names[i];
      if (seen) logger::warn("[git-compile] duplicate basename, overwriting", {{"file", changed[i]}});
      std::string from = release::joinPath(gs.projectFolder, changed[i]);
      // A link committed under a source's name would carry whatever file it names into the repository.
      struct stat ls;
      if (::lstat(from.c_str(), &ls) != 0 || !S_ISREG(ls.st_mode))
        return err("failed to copy " + changed[i] + ": not a regular file");
      if (auto s = release::copyFilePath(from, dest); !s)
        return err("failed to copy " + changed[i] + ": " + s.message());
      if (!seen) placed.push_back({dest, names[i]});
    }
    return placed;
  };

  release::CompileSettings s = ch.compileSettings();
  // The origin is built from the configured address without its user part, not from remote.url, so
  // sign-in details do not reach the log.
  auto row = actionlog::SaveLogStart(ch.Log, c.user,
                                     release::logFields({{"tenant", name},
                                                         {"service", "Git Compile"},
                                                         {"action", "Compile"},
                                                         {"origin", release::urlWithoutUserInfo(gs.repoUrl)},
                                                         {"destination", environment},
                                                         {"origin_tenant", join(names, " ")},
                                                         {"destination_tenant", name},
                                                         {"log_result", "Compilando fontes do repositório git..."}}));
  // A failed start is only logged: logId stays 0 and the compile goes ahead.
  if (row)
    logId = *row;
  else
    logger::error("[git-compile] SaveLogStart failed", {{"err", row.message()}});
  release::sendAlert(c, "Compilando " + std::to_string(changed.size()) + " arquivo(s) do repositório...");
  // Sent whatever the outcome, a fault included (the guard catches after unwinding).
  struct Last {
    // c is declared before `last`, so it is destroyed after it and is still valid in the
    // destructor.
    const release::JobContext& c;
    ~Last() { release::sendAlert(c, "Compilação git finalizada."); }
  } last{c};
  // The provider is called from in here, and logId ties the compile to the row started above.
  auto res = release::runCompile(c, s, {tenant, environment, defrag}, provider, logId);
  if (!res.status) return jsonError(res.status.message(), 500);
  json files = json::array();
  for (const auto& n : names) files.push_back(n);
  return jsonOK(ordered_json{{"message", "Sources compiled successfully and environment updated."},
                             {"changed_files", files},
                             {"pull_output", pullOutput},
                             {"new_destination", res.newDestination}});
}

// A fault anywhere in the request is caught, and finishes the row once there is one.
Response GitCompileHandler::GitCompile(Request& req) {
  // Declared outside gitCompile, so the id survives when a fault unwinds that function; 0 means
  // there is no row yet.
  std::int64_t logId = 0;
  return panicGuard("[git-compile]", CompileH->Log, logId, [&] { return gitCompile(req, logId); });
}

}  // namespace bv::handlers
