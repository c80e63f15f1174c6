/*
 * Lists the objects that can go into a patch and generates the patch as a download. Both routes go
 * through prepare(), which validates the body, checks the Compile right, copies the handler's
 * configuration into the release types and resolves the target. It yields either a refusal, which
 * the route returns at once, or the values that the release function is then called with.
 */
#include "handlers/generate_patch.hpp"

#include "auth/tokens.hpp"
#include "core/strings.hpp"
#include "handlers/helpers.hpp"
#include "release/genpatch.hpp"

namespace bv::handlers {

namespace {

// Quoted for the header: backslashes and quotes escaped, control characters dropped.
std::string quotedName(const std::string& name) {
  std::string q = "\"";
  for (char ch : name) {
    // The cast keeps bytes above 127, as in UTF-8 names, from comparing as negative and being
    // dropped. Without line breaks the name cannot end the header early.
    if ((unsigned char)ch < 32 || ch == 127) continue;
    if (ch == '"' || ch == '\\') q.push_back('\\');
    q.push_back(ch);
  }
  return q + "\"";
}

}  // namespace

void GeneratePatchHandler::Routes(policy::RouteGroup& g) {
  g.post(
      "/list-patch-objects", [this](Request& r) { return ListPatchObjects(r); },
      policy::env(policy::Right::Compile, policy::inHandler));
  g.post(
      "/generate-patch", [this](Request& r) { return GeneratePatch(r); },
      policy::env(policy::Right::Compile, policy::inHandler));
}

namespace {

// Once refusal is set, the other members may be only partly filled and are not to be used.
struct Prepared {
  std::optional<Response> refusal;
  release::GenpatchRequest request;
  release::GenpatchTarget target;
  release::JobContext context;
  release::GenpatchSettings settings;
};

// `generation` adds the checks that only /generate-patch needs: the object list and the patch
// name.
Prepared prepare(const GeneratePatchHandler& h, Request& req, bool generation) {
  Prepared p;
  auto body = decodeObject(req);
  // Dereferences body, so it may be called only after the shape check below has passed.
  auto text = [&](const char* key) {
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A null counts as absent, other non-text values are refused: "patchName": null passes, 5
  // answers 400. Starting from has_value() also guards each later use of body.
  bool shaped = body.has_value();
  if (shaped)
    for (const char* k : {"tenantId", "environment", "patchName"})
      if (auto it = body->find(k); it != body->end() && !it->is_string() && !it->is_null()) shaped = false;
  if (shaped && generation)
    if (auto it = body->find("objects"); it != body->end() && !it->is_null()) {
      if (!it->is_array()) shaped = false;
      for (const auto& o : it->is_array() ? *it : json::array())
        if (!o.is_string()) shaped = false;
    }
  if (!shaped) {
    p.refusal = jsonError("invalid request body", 400);
    return p;
  }
  p.request.tenantId = trim(text("tenantId"));
  p.request.environment = trim(text("environment"));
  if (p.request.tenantId.empty() || p.request.environment.empty()) {
    p.refusal = jsonError("tenantId and environment are required", 400);
    return p;
  }
  if (generation) {
    // get<std::string>() cannot throw, since every element was checked above. Blank names are
    // dropped: [" A ", ""] leaves {"A"}, and a list of blanks alone is refused below.
    if (auto it = body->find("objects"); it != body->end() && it->is_array())
      for (const auto& o : *it)
        if (auto name = trim(o.get<std::string>()); !name.empty()) p.request.objects.push_back(name);
    if (p.request.objects.empty()) {
      p.refusal = jsonError("select at least one object to package", 400);
      return p;
    }
    p.request.patchName = text("patchName");
  }
  // Needs the trimmed tenant and environment, and comes before gpCheck so that a caller without
  // the right learns nothing about the target.
  if (auto denied = h.Rights.require(req, policy::Right::Compile, p.request.tenantId, p.request.environment)) {
    p.refusal = *denied;
    return p;
  }
  // Without a settings object the defaults of AppConfig apply.
  auto cfg = h.Settings ? h.Settings->get() : std::make_shared<const config::AppConfig>();
  p.settings.windows = cfg->IsWindows;
  p.settings.limits.timeout = std::chrono::seconds(cfg->ApplyTimeout);
  p.settings.limits.hardExtra = h.HardExtra;
  p.settings.listLockTimeout = h.ListLockTimeout;
  p.context.topologies = h.Topologies;
  p.context.lockDir = h.LockDir;
  p.context.log = h.Log;
  p.context.user = auth::CurrentUser(req);
  p.context.runner = h.Runner;
  p.context.lockTimeout = h.LockTimeout;
  // Filled in by gpCheck on failure and used as the HTTP status of the refusal.
  int status = 0;
  auto target = release::gpCheck(p.context, p.settings, p.request, status);
  if (!target) {
    p.refusal = jsonError(target.message(), status);
    return p;
  }
  p.target = std::move(*target);
  return p;
}

}  // namespace

Response GeneratePatchHandler::ListPatchObjects(Request& req) {
  Prepared p = prepare(*this, req, false);
  if (p.refusal) return *p.refusal;
  auto out = release::ListPatchObjects(p.context, p.settings, p.target, p.request);
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(
      ordered_json{{"success", true}, {"environment", out.body["environment"]}, {"objects", out.body["objects"]}});
}

Response GeneratePatchHandler::GeneratePatch(Request& req) {
  Prepared p = prepare(*this, req, true);
  if (p.refusal) return *p.refusal;
  auto out = release::GeneratePatch(p.context, p.settings, p.target, p.request);
  if (out.status != 200) return jsonError(out.error, out.status);
  // Only the bytes are moved out of the result, so its fileName is still valid for the header.
  Response r(200, std::move(out.bytes), "application/octet-stream");
  r.set("Content-Disposition", "attachment; filename=" + quotedName(out.fileName));
  return r;
}

}  // namespace bv::handlers
