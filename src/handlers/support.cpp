/*
 * Lets the installation's own settings, tenant identification, logs and logo be read and changed
 * over HTTP. The settings' INIPath leads to everything: the logs lie in its folder, and so does
 * the logo unless tenant_logo names another place. Writers hold the lock from Cfg->lockFile()
 * while they patch the INI file, and only PutConfigIni then swaps the settings in memory. Apart
 * from the log download, answers are JSON with a success flag followed by either the data or an
 * error text.
 */
#include "handlers/support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"
#include "files/confined.hpp"
#include "files/sniff.hpp"
#include "handlers/scheduler_dispatch.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;

namespace {

// 10 × 1,048,576 = 10,485,760, handed to the multipart parser.
constexpr std::uint64_t kLogoFormMemory = 10ull << 20;

Response fail(const std::string& message, int status) {
  return jsonOK(ordered_json{{"success", false}, {"error", message}}, status);
}

Response ok(ordered_json extra) {
  ordered_json out{{"success", true}};
  // Copied after the flag, so "success" stays the first key; an entry of that name in extra would
  // overwrite it.
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return jsonOK(out);
}

std::string folderOf(const std::string& path) {
  auto p = fs::path(path).parent_path();
  // A bare file name has no parent, and an empty folder would turn "/brimvale.log" into a path at
  // the root; "." keeps it relative.
  return p.empty() ? std::string(".") : p.string();
}

// The last `lines` pieces of text split at line feeds (all of them when
// lines is not positive or not smaller than their number).
ordered_json logAnswer(const std::string& path, const std::string& text, long long lines, const std::string& requested) {
  auto pieces = split(text, '\n');
  std::size_t from = 0;
  // With 5 pieces and lines = 2, from is 3 and pieces 3 and 4 are returned. The size reported
  // below is still that of the whole text.
  if (lines > 0 && std::size_t(lines) < pieces.size()) from = pieces.size() - std::size_t(lines);
  std::string content;
  for (std::size_t i = from; i < pieces.size(); ++i) content += (i > from ? "\n" : "") + pieces[i];
  return {{"content", content},
          {"file_path", path},
          {"file_size", text.size()},
          {"lines_returned", pieces.size() - from},
          {"lines_requested", requested}};
}

// Accepts an optional sign and digits, nothing else: "+20" gives 20, while "-" and "20x" give
// nullopt. The digits are checked by hand because std::stoll would skip leading blanks and ignore
// trailing text.
std::optional<long long> parseInteger(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  // After the checks above, a number too large for long long is what can still throw here.
  try {
    return std::stoll(s);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void SupportHandler::Routes(policy::RouteGroup& g) {
  // Settings, the server's logs and the logo are the installation's own:
  // reading the customer identification is for everyone, the rest for administrators.
  g.get("/tenant-info", [this](Request& r) { return GetTenantInfo(r); }, policy::signedIn);
  g.put("/tenant-info", [this](Request& r) { return PutTenantInfo(r); }, policy::admin);
  g.get("/brimvale-log", [this](Request& r) { return BrimvaleLog(r); }, policy::admin);
  g.get("/config-ini", [this](Request& r) { return GetConfigIni(r); }, policy::admin);
  g.put("/config-ini", [this](Request& r) { return PutConfigIni(r); }, policy::admin);
  g.post("/upload-logo", [this](Request& r) { return UploadLogo(r); }, policy::admin);
}

Response SupportHandler::GetTenantInfo(Request&) {
  // Reads the file itself, as PutTenantInfo patches the file without replacing the settings in
  // memory.
  auto c = config::LoadINI(Cfg->get()->INIPath);
  return ok({{"data", {{"customer_id", c.TenantCode}, {"customer_name", c.TenantName}}}});
}

Response SupportHandler::PutTenantInfo(Request& req) {
  auto body = decodeBody(req);
  // Every value must be a string, not just the two required ones: {"customer_id": 5} is refused
  // here, before the typed reads below could throw on it.
  bool texts = body && body->is_object();
  if (texts)
    for (const auto& [k, v] : body->items()) texts = texts && v.is_string();
  if (!texts) return fail("Nenhum dado JSON fornecido", 400);
  // A missing field and an empty one get the same answer.
  for (const char* k : {"customer_id", "customer_name"})
    if (body->value(k, std::string()).empty()) return fail(std::string("Campo obrigatório ausente: ") + k, 400);
  // Held until the return, so this patch cannot mix with those of PutConfigIni and UploadLogo,
  // which take the same lock.
  auto lock = Cfg->lockFile();
  if (auto s = config::patchINISetup(Cfg->get()->INIPath, {{"tenant_code", (*body)["customer_id"].get<std::string>()},
                                                          {"tenant_name", (*body)["customer_name"].get<std::string>()}});
      !s) {
    logger::error("[support] update tenant info", {{"err", s.message()}});
    return fail("Falha ao atualizar informações do tenant", 500);
  }
  return ok({{"message", "Informações do tenant atualizadas com sucesso"}, {"data", *body}});
}

Response SupportHandler::BrimvaleLog(Request& req) {
  std::string dir = folderOf(Cfg->get()->INIPath);
  // Both names are fixed. The request only chooses between them and never supplies a path.
  std::string logPath = dir + "/brimvale.log", updaterLog = dir + "/check_updates.log";
  std::error_code ec;
  if (!fs::exists(logPath, ec)) return fail("Arquivo de log não encontrado", 404);
  if (req.query("download") == "true") {
    bool updater = req.query("file") == "check_updates";
    std::string path = updater ? updaterLog : logPath;
    // Opened before the response is built, while a failure can still be answered with a 500.
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Response(500, "", "text/plain; charset=utf-8");
    Response res;
    res.set("Content-Disposition", std::string("attachment; filename=") + (updater ? "check_updates.log" : "brimvale.log"));
    res.set("Content-Type", "application/octet-stream");
    // The callback runs after this function has returned, so it shares ownership of the
    // descriptor; shared_ptr also keeps the callback copyable.
    res.stream = [f = std::make_shared<files::Fd>(std::move(fd))](http::StreamWriter& w) {
      char buf[1 << 16];
      for (;;) {
        ssize_t n = ::read(f->get(), buf, sizeof buf);
        // Ends at the end of the file, on a read error, or when the writer takes no more.
        if (n <= 0 || !w.write(std::string_view(buf, std::size_t(n)))) return;
      }
    };
    return res;
  }
  std::string linesText = req.query("lines");
  // Stays 0 when the parameter is missing, which logAnswer takes as the whole log; a negative
  // number does the same.
  long long lines = 0;
  if (!linesText.empty()) {
    auto n = parseInteger(linesText);
    if (!n) return fail("Parâmetro lines inválido", 400);
    lines = *n;
  }
  auto text = config::readFile(logPath);
  if (!text) return fail("Arquivo de log não encontrado", 404);
  ordered_json data{{"brimvale_log", logAnswer(logPath, *text, lines, linesText.empty() ? "all" : linesText)},
                    {"check_updates_log", nullptr}};
  // The updater's log has a fixed limit of 20 lines, whatever the request asks. Its key stays null
  // when the file is unreadable or empty.
  if (auto u = config::readFile(updaterLog); u && !u->empty()) data["check_updates_log"] = logAnswer(updaterLog, *u, 20, "20");
  return ok({{"data", data}});
}

Response SupportHandler::GetConfigIni(Request& req) {
  auto setup = config::readINISetup(Cfg->get()->INIPath);
  if (!setup) {
    if (setup.error().code == config::kNotFound) return fail("Arquivo de configuração não encontrado", 404);
    return fail(setup.message(), 500);
  }
  // An empty key counts as none and returns all the settings.
  if (req.hasQuery("key") && !req.query("key").empty()) {
    std::string key = req.query("key");
    for (const auto& [k, v] : *setup)
      if (iequalsAscii(k, key)) return ok({{"data", {{"key", k}, {"value", v}}}});
    return fail("Chave \"" + key + "\" não encontrada", 404);
  }
  ordered_json data = ordered_json::object();
  for (const auto& [k, v] : *setup) data[k] = v;
  return ok({{"data", data}});
}

Response SupportHandler::PutConfigIni(Request& req) {
  auto body = decodeBody(req);
  if (!body || !body->is_object()) return fail("Nenhum dado JSON fornecido", 400);
  if (auto it = body->find("kill_service_timeout"); it != body->end()) {
    // Stays 0 for other types such as true or null and for text that is not an integer, so they
    // share the refusal below. A fraction is cut first: 0.5 becomes 0 and is refused, and " 30 "
    // counts as 30.
    long long v = 0;
    if (it->is_number()) v = it->is_number_float() ? (long long)it->get<double>() : it->get<long long>();
    else if (it->is_string()) v = parseInteger(trim(it->get<std::string>())).value_or(0);
    if (v <= 0) return fail("kill_service_timeout deve ser maior que 0", 400);
  }
  std::vector<std::pair<std::string, std::string>> values;
  std::string keys;
  for (const auto& [k, v] : body->items()) {
    values.emplace_back(k, valueToText(v));
    keys += (keys.empty() ? "" : ", ") + k;
  }
  const std::string path = Cfg->get()->INIPath;
  {
    // Covers the patch, the reload and the swap. Otherwise another writer could patch in between,
    // and the older settings could be put in memory last.
    auto lock = Cfg->lockFile();
    if (auto s = config::patchINISetup(path, values); !s) {
      logger::error("[support] update config-ini", {{"err", s.message()}});
      return fail("Falha ao atualizar configurações", 500);
    }
    auto fresh = config::LoadINI(path);
    // Later requests find the INI file through this member, so the new settings must carry the
    // path on.
    fresh.INIPath = path;
    Cfg->replace(std::move(fresh));
  }
  return ok({{"message", "Configurações atualizadas com sucesso: " + keys}, {"data", *body}});
}

Response SupportHandler::UploadLogo(Request& req) {
  auto form = req.multipart(kLogoFormMemory);
  if (!form) return fail("Falha ao processar upload", 400);
  const http::UploadedFile* file = form->file("file");
  if (!file) return fail("Arquivo não enviado", 400);
  std::string ext;
  // Keeps the dot and lowers the case: "Logo.PNG" gives ".png". A name without a dot leaves ext
  // empty.
  if (auto dot = file->filename.rfind('.'); dot != std::string::npos) ext = toLowerAscii(file->filename.substr(dot));
  if (!files::isLogoExtension(ext)) return fail("Formato de imagem inválido", 400);
  auto content = config::readFile(file->tempPath);
  if (!content) return fail("Falha ao ler arquivo", 400);
  // SVG is text with no leading signature bytes, so it is recognised by its tag; the other formats
  // are judged by their content.
  bool image = ext == ".svg" ? content->find("<svg") != std::string::npos : !files::sniffImageType(*content).empty();
  if (!image) return fail("Conteúdo do arquivo não corresponde a uma imagem", 400);

  const std::string iniPath = Cfg->get()->INIPath;
  // Held from reading tenant_logo to patching it, so the folder chosen still matches the setting.
  auto lock = Cfg->lockFile();
  std::string folder = folderOf(iniPath);
  if (auto setup = config::readINISetup(iniPath); setup) {
    auto it = setup->find("tenant_logo");
    // The new logo goes beside the current one: with "/srv/img/old.png" set, "new.png" lands in
    // "/srv/img". If the setting is empty or cannot be read, the INI file's folder is used.
    if (it != setup->end() && !it->second.empty()) folder = folderOf(it->second);
  }
  // Only the part after the last slash counts, so "a/b/logo.png" becomes "logo.png" and cannot
  // choose a folder.
  std::string name = file->filename.substr(file->filename.find_last_of('/') == std::string::npos
                                               ? 0
                                               : file->filename.find_last_of('/') + 1);
  if (trim(name).empty() || name == "." || name == "..") return fail("Nome de arquivo inválido", 400);
  std::string target = (fs::path(folder) / name).string();
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. A target that does not exist yet
  // passes.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail("Destino do logo é um link simbólico", 400);
  files::ReplaceOptions o;
  // The owner may write, everybody may read.
  o.mode = 0644;
  // Written before the setting is patched, so tenant_logo is not pointed at a file that failed to
  // be stored.
  if (auto s = files::replaceFile(target, *content, o); !s) return fail("Falha ao gravar arquivo de logo", 500);
  // A failure here is logged and the answer remains a success, with the file already in place.
  if (auto s = config::patchINISetup(iniPath, {{"tenant_logo", target}}); !s)
    logger::error("[support] upload-logo patch ini", {{"err", s.message()}});
  logger::info("[support] logo replaced", {{"path", target}});
  return ok({{"message", "Logo atualizado com sucesso"}, {"tenant_logo", target}});
}

}  // namespace bv::handlers
