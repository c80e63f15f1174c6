// The installation's own settings, logs and logo: [setup] patched line by
// line, the answers' shape and texts, who may use them, and what a logo must be.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings.hpp"
#include "files/sniff.hpp"
#include "identity_support.hpp"
#include "test_support.hpp"

using namespace bvtest;
using nlohmann::json;
namespace fs = std::filesystem;

// Each case compares the whole file after the patch, so comments, blank lines and other sections
// are checked along with the changed key. The commented "; app_port = 1" and the app_port under
// [other] have to come through untouched.
TEST(PatchSetup, ReplacesAddsAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string before;
    // Pairs are applied in one call. With a = 1 in the file, {a, 3} and {c, x;#y} give a replaced
    // line and an added one, and the ; and # in the value are written without quoting.
    std::vector<std::pair<std::string, std::string>> values;
    // The expected text fixes the rules for spelling and line ends. App_Port becomes app_port, as
    // the caller wrote it, while the header [SETUP] matches in any case and stays as it was. CRLF
    // input comes out with plain line feeds, and a new key lands right before the next section
    // header, after the blank line.
    std::string after;
  } cases[] = {
      {"replaces in place, every occurrence, any case",
       "; top\n[setup]\nApp_Port = 5000\n; app_port = 1\nAPP_PORT=7\n[other]\napp_port = 9\n",
       {{"app_port", "6000"}},
       "; top\n[setup]\napp_port = 6000\n; app_port = 1\napp_port = 6000\n[other]\napp_port = 9\n"},
      {"adds before the next section", "[SETUP]\r\na = 1\r\n\r\n[other]\r\nx = y\r\n", {{"b", "2"}},
       "[SETUP]\na = 1\n\nb = 2\n[other]\nx = y\n"},
      {"adds at the end", "[setup]\na = 1", {{"a", "3"}, {"c", "x;#y"}}, "[setup]\na = 3\nc = x;#y\n"},
      {"no section: nothing added", "[other]\nk = v\n", {{"a", "1"}}, "[other]\nk = v\n"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("brimvale.ini", c.before);
    ASSERT_TRUE(bv::config::patchINISetup(d.file("brimvale.ini"), c.values).ok()) << c.name;
    EXPECT_EQ(d.read("brimvale.ini"), c.after) << c.name;
  }
  // A file that does not exist is created with its own [setup] section, unlike an existing file
  // without that section, which the last case above expects back unchanged.
  TempDir d;
  ASSERT_TRUE(bv::config::patchINISetup(d.file("new.ini"), {{"tenant_code", "42"}}).ok());
  EXPECT_EQ(d.read("new.ini"), "[setup]\ntenant_code = 42\n");

  // Behind a link, the file pointed at is replaced and the link stays.
  d.write("etc/real.ini", "[setup]\na = 1\n");
  // Under the common umask 022 a new file gets mode 0644, so finding 0640 afterwards shows that
  // the mode was carried over to the replacement.
  fs::permissions(d.file("etc/real.ini"), fs::perms(0640));
  fs::create_symlink(d.file("etc/real.ini"), d.file("link.ini"));
  ASSERT_TRUE(bv::config::patchINISetup(d.file("link.ini"), {{"a", "2"}}).ok());
  // is_symlink looks at the link itself. A replacement made at the link's own path would leave a
  // regular file here and the old a = 1 in etc/real.ini.
  EXPECT_TRUE(fs::is_symlink(d.file("link.ini")));
  EXPECT_EQ(d.read("etc/real.ini"), "[setup]\na = 2\n");
  EXPECT_EQ(fs::status(d.file("etc/real.ini")).permissions() & fs::perms::all, fs::perms(0640));
}

TEST(ImageSniffing, KnownSignaturesOnly) {
  using namespace std::string_literals;
  // An empty type means the bytes were not recognised. The s suffix on the literals matters: it
  // keeps embedded zero bytes, without which the icon case would be an empty string and the RIFF
  // cases would end after five bytes. WAVE shares the RIFF start with WebP, so those four bytes
  // alone must not decide.
  struct Case {
    std::string bytes, type;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n...."s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF89a.."s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"BM...."s, "image/bmp"},
      {"\x00\x00\x01\x00\x01"s, "image/x-icon"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, ""},
      {"just text"s, ""},
      {"\x89PN"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bv::files::sniffImageType(c.bytes), c.type) << json(c.bytes).dump();
}

namespace {

// Gives a test a server whose [setup] already holds tenant and timeout values, and sends requests
// with a token for the default user, admin.
struct Support {
  TestServer s{"[]", "[setup]\napp_port = 5000\ntenant_code = T1\ntenant_name = Acme\nkill_service_timeout = 60\n"};
  std::string ini() { return s.app().settings->get()->INIPath; }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "") {
    std::vector<std::string> h{"Authorization: Bearer " + s.token()};
    if (!body.empty()) h.push_back("Content-Type: application/json");
    return request(method, s.url(path), body, h);
  }
  // Builds the multipart body by hand so that the file name reaches the server exactly as given,
  // path parts included. The part is declared as application/octet-stream whatever it holds, so
  // the declared type gives no hint that it is an image.
  HttpResult logo(const std::string& filename, const std::string& content) {
    std::string body = "--BVB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--BVB--\r\n";
    return request("POST", s.url("/upload-logo"), body,
                   {"Authorization: Bearer " + s.token(), "Content-Type: multipart/form-data; boundary=BVB"});
  }
};

}  // namespace

TEST(SupportRoutes, TenantInfoAndSettings) {
  Support sp;
  EXPECT_EQ(sp.call("GET", "/tenant-info").json(),
            (json{{"success", true}, {"data", {{"customer_id", "T1"}, {"customer_name", "Acme"}}}}));
  // Refusals are compared as complete JSON, so an extra field fails too. A timeout of 0, -1 or
  // "abc" gets the same text, and a numeric customer_id is refused differently from a missing
  // field.
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  } refused[] = {
      {"PUT", "/tenant-info", R"({"customer_id": "9"})", 400, "Campo obrigatório ausente: customer_name"},
      {"PUT", "/tenant-info", R"({"customer_id": 9, "customer_name": "x"})", 400, "Nenhum dado JSON fornecido"},
      {"PUT", "/config-ini", "null", 400, "Nenhum dado JSON fornecido"},
      {"PUT", "/config-ini", R"({"kill_service_timeout": 0})", 400, "kill_service_timeout deve ser maior que 0"},
      {"PUT", "/config-ini", R"({"kill_service_timeout": -1})", 400, "kill_service_timeout deve ser maior que 0"},
      {"PUT", "/config-ini", R"({"kill_service_timeout": "abc"})", 400, "kill_service_timeout deve ser maior que 0"},
      {"GET", "/config-ini?key=nada", "", 404, "Chave \"nada\" não encontrada"},
      {"GET", "/brimvale-log?lines=x", "", 400, "Parâmetro lines inválido"},
  };
  // The log has to exist before the loop, so that lines=x is refused for its value and not because
  // there is no log file.
  sp.s.dir().write("brimvale.log", "l1\nl2\nl3\n");
  for (const auto& c : refused) {
    auto r = sp.call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << ": " << r.body;
    EXPECT_EQ(r.json(), (json{{"success", false}, {"error", c.error}})) << c.path << " " << c.body;
  }

  auto put = sp.call("PUT", "/tenant-info", R"({"customer_id": "T2", "customer_name": "Beta"})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.json()["message"], "Informações do tenant atualizadas com sucesso");
  // Both lines are searched as one run, which also proves that the two keys were replaced where
  // they stood, next to each other.
  EXPECT_NE(sp.s.dir().read("brimvale.ini").find("tenant_code = T2\ntenant_name = Beta\n"), std::string::npos);

  auto cfg = sp.call("PUT", "/config-ini", R"({"kill_service_timeout": 90, "new_key": [1, "a"]})");
  ASSERT_EQ(cfg.status, 200) << cfg.body;
  // The answer keeps the JSON types that were sent. In this initializer {1, "a"} becomes an array,
  // because its elements are not key and value pairs.
  EXPECT_EQ(cfg.json()["data"], (json{{"kill_service_timeout", 90}, {"new_key", {1, "a"}}}));
  std::string ini = sp.s.dir().read("brimvale.ini");
  EXPECT_NE(ini.find("kill_service_timeout = 90\n"), std::string::npos) << ini;
  // The file has no JSON types, so the list is stored as its elements separated by a space, in
  // brackets and without quotes.
  EXPECT_NE(ini.find("new_key = [1 a]\n"), std::string::npos) << ini;
  EXPECT_EQ(sp.s.app().settings->get()->KillServiceTimeout, 90);  // reloaded at once

  // The lookup ignores case but the answer carries the key in lower case, as the file has it, and
  // the value as text even when it is a number.
  EXPECT_EQ(sp.call("GET", "/config-ini?key=APP_PORT").json()["data"], (json{{"key", "app_port"}, {"value", "5000"}}));
  EXPECT_EQ(sp.call("GET", "/config-ini").json()["data"]["tenant_name"], "Beta");
}

TEST(SupportRoutes, LogsAndWhoMayUseThem) {
  Support sp;
  // This must run before the log is written below, since it checks the answer for a missing file.
  EXPECT_EQ(sp.call("GET", "/brimvale-log").json()["error"], "Arquivo de log não encontrado");
  sp.s.dir().write("brimvale.log", "l1\nl2\nl3\n");
  auto last = sp.call("GET", "/brimvale-log?lines=2").json()["data"];
  EXPECT_EQ(last["brimvale_log"]["content"], "l3\n");  // the final line feed leaves an empty last piece
  // Splitting "l1\nl2\nl3\n" at line feeds gives four pieces, l1, l2, l3 and an empty one. The
  // last two are returned, so the count is 2 although one line of text is visible.
  EXPECT_EQ(last["brimvale_log"]["lines_returned"], 2);
  EXPECT_EQ(last["brimvale_log"]["lines_requested"], "2");
  // The size is that of the whole file, three lines of three bytes, not of the part returned.
  EXPECT_EQ(last["brimvale_log"]["file_size"], 9);
  EXPECT_TRUE(last["check_updates_log"].is_null());
  // Zero lifts the limit instead of returning nothing.
  auto all = sp.call("GET", "/brimvale-log?lines=0").json()["data"]["brimvale_log"];
  EXPECT_EQ(all["content"], "l1\nl2\nl3\n");
  EXPECT_EQ(all["lines_requested"], "0");

  sp.s.dir().write("check_updates.log", "u1\n");
  EXPECT_EQ(sp.call("GET", "/brimvale-log").json()["data"]["check_updates_log"]["content"], "u1\n");
  auto dl = sp.call("GET", "/brimvale-log?download=true&file=check_updates");
  EXPECT_EQ(dl.body, "u1\n");
  EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=check_updates.log");

  addUser(sp.s, "bia", "user");
  EXPECT_EQ(callAs(sp.s, "bia", "GET", "/tenant-info").status, 200);
  for (auto path : {"/brimvale-log", "/config-ini"}) EXPECT_EQ(callAs(sp.s, "bia", "GET", path).status, 403) << path;
  EXPECT_EQ(callAs(sp.s, "bia", "PUT", "/config-ini", R"({"db_remote_url": "http://evil"})").status, 403);
  // A 403 alone would not prove that nothing was written, so the file is searched for the refused
  // value.
  EXPECT_EQ(sp.s.dir().read("brimvale.ini").find("evil"), std::string::npos);
}

TEST(SupportRoutes, LogoMustBeAnImageAndNeverALink) {
  Support sp;
  EXPECT_EQ(sp.logo("logo.png", "just text").json()["error"], "Conteúdo do arquivo não corresponde a uma imagem");
  // The extension .svg is accepted but the content is still judged, so HTML under that name fails
  // with the content error, while .txt below fails on its extension.
  EXPECT_EQ(sp.logo("logo.svg", "<html></html>").json()["error"], "Conteúdo do arquivo não corresponde a uma imagem");
  EXPECT_EQ(sp.logo("logo.txt", "x").json()["error"], "Formato de imagem inválido");

  // The folders in the sent name are dropped and its last part is kept with its case, so the logo
  // ends up as Logo.PNG in the base folder.
  auto up = sp.logo("../../Logo.PNG", "\x89PNG\r\n\x1A\nrest");
  ASSERT_EQ(up.status, 200) << up.body;
  std::string target = sp.s.dir().file("Logo.PNG");
  EXPECT_EQ(up.json(), (json{{"success", true}, {"message", "Logo atualizado com sucesso"}, {"tenant_logo", target}}));
  EXPECT_NE(sp.s.dir().read("brimvale.ini").find("tenant_logo = " + target), std::string::npos);
  // No token is sent, so this also shows that the logo is served without a login.
  auto served = request("GET", sp.s.url("/tenant-logo"));
  EXPECT_EQ(served.status, 200);

  sp.s.dir().write("elsewhere.svg", "<svg/>");
  fs::create_symlink(sp.s.dir().file("elsewhere.svg"), sp.s.dir().file("new.svg"));
  EXPECT_EQ(sp.logo("new.svg", "<svg></svg>").json()["error"], "Destino do logo é um link simbólico");
  // The uploaded text differs from "<svg/>", so a write that followed the link would show up here.
  EXPECT_EQ(sp.s.dir().read("elsewhere.svg"), "<svg/>");
}
