/*
 * Accepts exactly one archive, copies it to a temporary file with a matching extension and passes
 * that to release::UploadIncludes, whose results become the answer. All of it happens within the
 * request, so the copy is needed only until the handler returns, when NamedTemp deletes it.
 */
#include "handlers/upload_includes.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "auth/tokens.hpp"
#include "core/strings.hpp"
#include "release/archive.hpp"
#include "release/includes.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kFormMemory = 500ull << 20;

// A temporary copy whose name ends as the upload's does: the extractor goes by the name.
struct NamedTemp {
  // Empty means there is nothing to delete.
  std::string path;
  ~NamedTemp() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};
}  // namespace

void UploadIncludesHandler::Routes(policy::RouteGroup& g) {
  g.post("/upload-includes", [this](Request& r) { return UploadIncludes(r); }, policy::admin);
}

Response UploadIncludesHandler::UploadIncludes(Request& req) {
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("failed to parse multipart form", 400);
  std::string tenant = trim(form->value("tenant"));
  if (tenant.empty()) return jsonError("tenant is required", 400);
  std::vector<const http::UploadedFile*> uploads;
  for (const auto& f : form->files)
    if (f.field == "includesZip") uploads.push_back(&f);
  if (uploads.empty()) return jsonError("no file uploaded", 400);
  if (uploads.size() > 1) return jsonError("send a single archive file", 400);
  const auto& up = *uploads.front();
  if (up.filename.empty()) return jsonError("the uploaded file has no name", 400);
  if (!release::IsArchive(up.filename)) return jsonError("invalid file type: " + up.filename + "; send a .zip archive", 400);

  // A dot counts only after the last separator, so "pack.v2/readme" gets no extension.
  std::string ext;
  auto dot = up.filename.rfind('.');
  auto slash = up.filename.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = up.filename.substr(dot);
  // The last dot alone would turn "inc.TAR.GZ" into ".GZ", so the double extension is restored, in
  // lower case.
  if (toLowerAscii(up.filename).size() >= 7 && toLowerAscii(up.filename).compare(up.filename.size() - 7, 7, ".tar.gz") == 0)
    ext = ".tar.gz";
  std::string tmpl = (fs::temp_directory_path() / ("brimvale-includes-XXXXXX" + ext)).string();
  NamedTemp tmp;
  // mkstemps replaces the X's inside tmpl itself and needs the suffix length to find them: 4 for
  // ".zip", 7 for ".tar.gz".
  int fd = ::mkstemps(tmpl.data(), int(ext.size()));
  if (fd < 0) return jsonError("cannot create temp file", 500);
  ::close(fd);
  // Assigned right after creation, so the failure returns below also delete the file. It already
  // exists, which is why the copy must overwrite.
  tmp.path = tmpl;
  std::error_code ec;
  fs::copy_file(up.tempPath, tmp.path, fs::copy_options::overwrite_existing, ec);
  if (ec) return jsonError("failed to save uploaded file", 500);

  release::JobContext c;
  c.topologies = Topologies;
  c.log = Log;
  c.user = auth::CurrentUser(req);
  auto out = release::UploadIncludes(c, {tenant, tmp.path, up.filename});
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(ordered_json{{"message", out.body["message"]}, {"destination", out.body["destination"]},
                             {"files", out.body["files"]}});
}

}  // namespace bv::handlers
