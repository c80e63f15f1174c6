/*
 * Turns a multipart upload of sources into one compile job for a topology's environment.
 * CompileSource owns the log row's id and lends it to compileSource, so the panic guard can still
 * reach the row after a fault. compileSource settles the form, the caller's right and the file
 * names first, and only then saves the log row and sends the opening alert. The uploads stay in
 * their temporary files until runCompile calls the provider with the folder to fill.
 */
#include "handlers/compile_source.hpp"

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/panic_guard.hpp"
#include "release/archive.hpp"

namespace bv::handlers {

namespace {
constexpr std::uint64_t kFormMemory = 524288000;  // 500 MiB
}  // namespace

std::string compileTopologyName(const topology::ConfigStore& topologies, const std::string& tenant) {
  auto list = topologies.load();
  if (!list) return tenant;
  const topology::Record* rec = topology::findText(**list, tenant);
  if (!rec) return tenant;
  // rec->name alone does not show whether the stored value was text, so the raw JSON is asked.
  // is_string has to come before get_ref, which throws on a value of another type.
  auto it = rec->raw.find("name");
  if (it != rec->raw.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return rec->name;
  return tenant;
}

void CompileSourceHandler::Routes(policy::RouteGroup& g) {
  // The policy leaves the right to the handler, because the tenant and environment it depends on
  // are fields of the form and are known only once that is parsed.
  g.post(
      "/compile-source", [this](Request& r) { return CompileSource(r); },
      policy::env(policy::Right::Compile, policy::inHandler));
}

// The locks are passed as a shared pointer, so a job's INI writes take turns with those of the
// other handlers holding the same FileLocks.
release::JobContext CompileSourceHandler::jobContext(Request& req) const {
  release::JobContext c;
  c.topologies = Topologies;
  c.iniLocks = IniLocks;
  c.lockDir = LockDir;
  c.log = Log;
  c.user = auth::CurrentUser(req);
  c.send = Send;
  c.runner = Runner;
  c.write = {WriteAttempts, WriteDelay};
  c.lockTimeout = LockTimeout;
  return c;
}

release::CompileSettings CompileSourceHandler::compileSettings() const {
  // With no Settings the defaults of AppConfig apply, so cfg is not null below on that path.
  auto cfg = Settings ? Settings->get() : std::make_shared<const config::AppConfig>();
  release::CompileSettings s;
  s.windows = cfg->IsWindows;
  // ApplyTimeout counts whole seconds, while HardExtra is already a duration in milliseconds.
  s.limits.timeout = std::chrono::seconds(cfg->ApplyTimeout);
  s.limits.hardExtra = HardExtra;
  return s;
}

// logId is written only once the row is saved. Every rejection before that point returns with it
// unchanged, so a refused request leaves no row behind.
Response CompileSourceHandler::compileSource(Request& req, std::int64_t& logId) {
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("failed to parse multipart form", 400);
  std::string tenant = trim(form->value("tenant"));
  std::string environment = trim(form->value("environment"));
  // Only the word true counts, in any letter case and with spaces around it: " True " turns the
  // step on, while "1" or "yes" leaves it off.
  bool defrag = toLowerAscii(trim(form->value("runDefrag"))) == "true";
  if (tenant.empty() || environment.empty()) return jsonError("tenant and environment are required", 400);
  if (auto denied = Rights.require(req, policy::Right::Compile, tenant, environment)) return *denied;

  struct Upload {
    // Points into form->files, so form must outlive uploads and the provider, and its file list
    // must not change. All of them are locals of this function.
    const http::UploadedFile* file;
    std::string safeName;
    bool archive;
  };
  std::vector<Upload> uploads;
  std::vector<std::string> names;
  // The whole list is checked before anything is placed, so one bad name rejects the request even
  // when the files before it were good. Parts under another field name are skipped, not refused.
  for (const auto& f : form->files) {
    if (f.field != "sourceFiles") continue;
    if (f.filename.empty()) return jsonError("a file has no name", 400);
    bool archive = release::IsArchive(f.filename);
    if (!archive && !release::allowedSourceFile(f.filename))
      return jsonError("invalid file type: " + f.filename + "; only .prw/.tlpp allowed", 400);
    uploads.push_back({&f, release::securePatchFilename(f.filename), archive});
    names.push_back(uploads.back().safeName);
  }
  if (uploads.empty()) return jsonError("no files uploaded", 400);

  release::JobContext c = jobContext(req);
  release::CompileSettings s = compileSettings();
  std::string name = compileTopologyName(*Topologies, tenant);
  // Runs when the job knows its target folder. Sources are listed in upload order, an archive
  // adding all of its own at its place, and the first failure ends the job's input with an error.
  release::SourceProvider provider = [&](const std::string& folder) -> Result<std::vector<release::SourceFile>> {
    std::vector<release::SourceFile> placed;
    for (const auto& u : uploads) {
      if (u.archive) {
        auto got = release::placeArchiveSources(u.file->tempPath, u.file->filename, folder);
        if (!got) return got.error();
        placed.insert(placed.end(), got->begin(), got->end());
        continue;
      }
      std::string dest = release::joinPath(folder, u.safeName);
      if (auto st = release::saveMPFile(u.file->tempPath, dest); !st)
        return err("failed to save " + u.safeName + ": " + st.message());
      placed.push_back({dest, u.safeName});
    }
    return placed;
  };

  // Here origin_tenant holds the uploaded files' safe names joined by spaces, such as "a.prw
  // b.tlpp", and not a tenant.
  auto row = actionlog::SaveLogStart(Log, c.user,
                                     release::logFields({{"tenant", name},
                                                         {"service", "Source Compilation"},
                                                         {"action", "Compile"},
                                                         {"origin", " "},
                                                         {"destination", environment},
                                                         {"origin_tenant", join(names, " ")},
                                                         {"destination_tenant", name},
                                                         {"log_result", "Compilando fontes..."}}));
  // A row that cannot be saved does not stop the compilation; logId then stays 0.
  if (row)
    logId = *row;
  else
    logger::error("[compile] SaveLogStart failed", {{"err", row.message()}});
  release::sendAlert(c, "Início de compilação de fontes...");
  // Sent whatever the outcome, a fault included (the guard catches after unwinding).
  struct Last {
    // A reference is enough because c is declared before last and so is destroyed after it.
    const release::JobContext& c;
    ~Last() { release::sendAlert(c, "Final de compilação de fontes..."); }
  } last{c};
  auto res = release::runCompile(c, s, {tenant, environment, defrag}, provider, logId);
  if (!res.status) return jsonError(res.status.message(), 500);
  return jsonOK(ordered_json{{"message", "Sources compiled successfully and environment updated."},
                             {"new_destination", res.newDestination}});
}

// A fault anywhere in the request is caught, and finishes the row once there is one.
Response CompileSourceHandler::CompileSource(Request& req) {
  // Declared outside the lambda so that the value set before a throw is still there for the guard.
  std::int64_t logId = 0;
  return panicGuard("[compile]", Log, logId, [&] { return compileSource(req, logId); });
}

}  // namespace bv::handlers
