/*
 * Checks an INI file on disk and collects errors, which make the result invalid, and warnings,
 * which do not. The checks go from access through encoding and indentation to structure, each
 * stage using what the one before produced. A failure that leaves nothing to examine returns at
 * once; the others are recorded and the run goes on, so one call can report several problems.
 */
#include "ini/validate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/strings.hpp"
#include "ini/encoding.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "ini/iniops.hpp"

namespace bv::ini {
ValidationResult validateINIFileContent(const std::string& path) {
  ValidationResult r;
  r.file_path = path;
  auto fail = [&r](std::string msg) {
    r.errors.push_back(std::move(msg));
    r.valid = false;
  };
  if (!fsio::Exists(path)) {
    fail("Arquivo não existe: " + path);
    return r;
  }
  if (!fsio::Opens(path, O_RDONLY)) {
    fail("Arquivo não é legível: " + path);
    return r;
  }
  auto data = fsio::ReadAll(path);
  if (!data) {
    fail("Erro ao ler arquivo: " + data.message());
    return r;
  }
  // Neither this nor the lock check returns, because the content is already in memory and can
  // still be examined.
  if (!fsio::Opens(path, O_WRONLY | O_APPEND)) fail("Arquivo não é gravável: " + path);
  if (ini::IsBlockedFile(path)) fail("Arquivo está bloqueado/travado: " + path);

  auto enc = detectEncoding(*data);
  if (!enc) {
    fail("Arquivo não possui codificação válida. " + enc.message());
    return r;
  }
  if (!enc->isUTF8) {
    std::string upper = enc->name == "cp1252" ? "CP1252" : "LATIN1";
    r.warnings.push_back("Arquivo detectado com codificação " + upper +
                         ". Recomenda-se conversão para UTF-8");
  }
  if (enc->hasBOM)
    r.warnings.push_back(
        "Arquivo detectado com UTF-8 BOM. Recomenda-se conversão para UTF-8 sem BOM para melhor "
        "compatibilidade");

  std::string stripped = stripLineIndentation(enc->content);
  if (stripped != enc->content)
    r.warnings.push_back(
        "Arquivo contém espaços em branco no início das linhas que seriam removidos durante o "
        "processamento");

  // Parsing the stripped text keeps indentation a mere warning, since the parser never sees it.
  auto doc = ParseBytes(stripped);
  if (!doc) {
    fail("Erro ao analisar estrutura do arquivo INI: " + doc.message());
    return r;
  }
  for (const auto& [section, keys] : doc->DuplicateKeys())
    fail("Chaves duplicadas encontradas na seção '" + section + "': " + join(keys, ", "));
  auto sections = doc->Sections();
  // Both branches add a warning, so a file that gets this far has at least one even when it is
  // valid.
  if (sections.empty())
    r.warnings.push_back("Nenhuma seção encontrada no arquivo INI");
  else
    r.warnings.push_back("Seções encontradas: " + join(sections, ", "));
  return r;
}

}  // namespace bv::ini
