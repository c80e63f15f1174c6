#include "handlers/git_compile.hpp"

#include "core/process.hpp"
#include "core/strings.hpp"

namespace bv::handlers {

void GitCompileHandler::Routes(policy::RouteGroup& g) {
  g.get("/git-check", [this](Request& r) { return GitCheck(r); }, policy::signedIn);
}

Response GitCompileHandler::GitCheck(Request&) {
  auto git = process::lookPath("git");
  ordered_json none{{"installed", false}, {"version", ""}};
  if (!git) return jsonOK(none);
  auto cmd = process::Command::of({*git, "--version"});
  cmd.timeout = std::chrono::seconds(10);
  cmd.err = process::Sink::Null;
  auto r = (Runner ? *Runner : process::systemRunner()).run(cmd);
  if (!r.ok()) return jsonOK(none);
  ordered_json found{{"installed", true}, {"version", trim(r.out)}};
  return jsonOK(found);
}

}  // namespace bv::handlers
