/*
 * Replaces the "includes" folder beside a topology's compiler INI with the content of an uploaded
 * archive. UploadIncludes settles the topology and target folder first, then starts a log row,
 * empties the folder, extracts, and closes the row with the outcome.
 */
#include "release/includes.hpp"

#include <filesystem>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "release/archive.hpp"

namespace bv::release {

namespace fs = std::filesystem;

// Refusals before the row is started answer 400 and have changed nothing on disk; after it, both
// the failed and the successful path finish the row.
Outcome UploadIncludes(const JobContext& c, const IncludesUpload& u) {
  auto all = c.topologies->load();
  if (!all)
    return Outcome::fail(400, all.error().code == topology::kInvalidConfig ? "invalid config.json"
                                                                           : "cannot read config.json");
  const topology::Record* rec = topology::findText(**all, u.tenant);
  if (!rec) return Outcome::fail(400, "tenant " + u.tenant + " not found");
  std::string compiler = trim(rec->pathToCompiler);
  if (compiler.empty())
    return Outcome::fail(400, "Defina o caminho do appserver.ini do compilador antes de enviar os includes.");
  std::string name = rec->hasName && !rec->name.empty() ? rec->name : rec->idText;
  // The last path element is dropped: /opt/c/appserver.ini leads to /opt/c/includes.
  std::string dest = (fs::path(compiler).parent_path() / "includes").string();

  std::int64_t logId = 0;
  auto row = actionlog::SaveLogStart(c.log, c.user,
                                     logFields({{"tenant", name},
                                                {"service", "Upload Includes"},
                                                {"action", "Upload"},
                                                {"origin", securePatchFilename(u.uploadName)},
                                                {"destination", dest},
                                                {"origin_tenant", name},
                                                {"destination_tenant", name},
                                                {"log_result", "Extraindo includes..."}}));
  // Without a saved row logId stays 0 and the upload still goes ahead.
  if (row) logId = *row;
  auto finish = [&](bool ok, const std::string& text) { finishLogRow(c, logId, ok, text); };

  std::error_code ec;
  // Emptied first so that files absent from the new archive do not linger. A folder that does not
  // exist yet is simply skipped.
  if (fs::is_directory(dest, ec)) apDeleteContents(dest);
  auto files = Extract(u.archivePath, dest);
  if (!files) {
    logger::error("[upload-includes] extract failed", {{"err", files.message()}});
    finish(false, "Falha ao extrair: " + files.message());
    return Outcome::fail(500, "Falha ao extrair o arquivo: " + files.message());
  }
  // Counts the entries Extract listed; the same list goes back to the caller as "files".
  std::string count = std::to_string(files->size());
  finish(true, count + " arquivo(s) extraído(s) em " + dest);
  return {200, "", {{"message", count + " arquivo(s) extraído(s) com sucesso."}, {"destination", dest}, {"files", *files}}};
}

}  // namespace bv::release
