/*
 * Answers the task routes from one JSON task list in a shared store, which is read whole and
 * decoded as a check before a task is shown or written. Create and Change validate the form and
 * the caller's rights, then put any uploads in a folder named after the task, and last update the
 * list inside the store's modify call. Change, Toggle and Delete look the task up again in there,
 * because the list may have changed since their first read. refuseScheduledAction picks the right
 * to ask for from the action, topology and payload. The next-run routes compute cron times and
 * write nothing.
 */
#include "handlers/scheduler.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "auth/tokens.hpp"
#include "core/json.hpp"
#include "core/strings.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;
using policy::Right;
using policy::ServiceRight;
using policy::TopologyRight;

namespace {

// 32 MiB (33554432 bytes), the limit Create and Change both hand to the multipart parser.
constexpr std::uint64_t kFormMemory = 32ull << 20;
constexpr int kMaxNextRuns = 50;

// Null means the action takes no uploads, which Create and Change answer with 400 before anything
// reaches the disk. The entries are lower case and have no dot, since storeFiles compares them
// with a lowered extension. The same lists stand in schedulableActions for clients to read, so a
// new extension has to go in both places.
const std::vector<std::string>* allowedExtensions(const std::string& action) {
  static const std::vector<std::string> patch{"ptm", "pak", "upd"}, dictionary{"txt", "sdf"};
  if (action == "/apply-patch") return &patch;
  if (action == "/update-dictionary") return &dictionary;
  return nullptr;
}

// Tests against the very list the API publishes, so an action added there is accepted here too. It
// then also needs a branch in refuseScheduledAction, or it falls to the administrator check.
bool isSchedulable(const std::string& action) {
  for (const auto& a : schedulableActions())
    if (a["action"] == action) return true;
  return false;
}

// Works on a sorted copy of the names, so the message reads "[/apply-patch /exclusive-mode-off
// ...]" whatever the order of the published list.
std::string invalidAction() {
  std::vector<std::string> names;
  for (const auto& a : schedulableActions()) names.push_back(a["action"].get<std::string>());
  std::sort(names.begin(), names.end());
  std::string out = "Ação inválida. Permitidas: [";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
  return out + "]";
}

// A stored password (the dictionary update's) is never shown; an edit that
// sends this mask back keeps the stored one.
constexpr const char* kPasswordMask = "********";

// Takes the payload by value, so the mask lands in a copy and the stored task keeps its password.
// An empty password stays empty, which lets a client tell that none is set.
json maskedPayload(json payload) {
  if (payload.is_object())
    if (auto it = payload.find("password"); it != payload.end() && it->is_string() && !it->get<std::string>().empty())
      *it = kPasswordMask;
  return payload;
}

// The task as the API shows it: the file's keys in a fixed order.
ordered_json shown(const json& t) {
  ordered_json out;
  // A key missing from the file becomes null, so a task from any of these routes has the same 13
  // keys.
  auto get = [&](const char* key) -> json {
    auto it = t.find(key);
    return it == t.end() ? json(nullptr) : *it;
  };
  // The key is wrapped in a string_view because comparing two const char pointers would compare
  // addresses, not text.
  for (const char* key : {"id", "topology", "user", "action", "payload", "schedule", "files", "active", "status",
                          "last_run", "last_error", "created_at", "updated_at"})
    out[key] = std::string_view(key) == "payload" ? maskedPayload(get(key)) : get(key);
  return out;
}

// The pointer refers into the list and is good only until the list is changed or replaced. An id
// that is not a string never matches, and of two equal ids the first one is found.
json* findTask(json& tasks, const std::string& id) {
  for (auto& t : tasks)
    if (t.is_object() && t.value("id", json()) == id) return &t;
  return nullptr;
}

// A missing key and a value of another type both read as empty text, so callers need a single test
// for empty.
std::string textOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// payload or schedule: empty text is an empty object; anything but an object is refused.
std::optional<json> objectField(const std::string& text) {
  // A form without the field therefore gives {}, while "null", "[]" and "5" are valid JSON but
  // come back as nullopt, which the callers turn into 400.
  if (text.empty()) return json::object();
  json v = jsonio::parse(text);
  if (!v.is_object()) return std::nullopt;
  return v;
}

// Local time, in the format shared by created_at and updated_at.
std::string stamp() { return scheduler::formatTime(std::chrono::system_clock::now(), scheduler::localZone()); }

// The loads of the routes refuse a file the run loop could not read either.
struct Outcome {
  // Set inside the modify callback once the list has decoded. While it is false, a failed modify
  // means the list could not be loaded; once true, it means the save failed. The routes must test
  // it before the modify result, or both cases would give the same message.
  bool loaded = false;
  std::optional<Response> answer;  // set by the change; the file is not written then
};

}  // namespace

// Built on the first call and shared by reference afterwards. The ordered type keeps the keys in
// the order written, and the list order is what clients receive.
const ordered_json& schedulableActions() {
  static const ordered_json actions = [] {
    auto a = [](const char* action, const char* label, bool service, bool env, bool files) {
      return ordered_json{{"action", action},
                          {"label", label},
                          {"requires_service", service},
                          {"requires_environment", env},
                          {"requires_files", files}};
    };
    // The three actions with an extra key are made as variables first, so that the key can be
    // added before they are copied into the list.
    ordered_json list = ordered_json::array();
    auto dict = a("/update-dictionary", "Atualizar Dicionário", false, true, true);
    dict["file_extensions"] = {"txt", "sdf"};
    auto script = a("/run-script", "Execução de Script", false, false, false);
    script["requires_script_path"] = true;
    auto patch = a("/apply-patch", "Aplicar Patch", false, true, true);
    patch["file_extensions"] = {"ptm", "pak", "upd"};
    list.push_back(a("/promote", "Promover RPO", false, true, false));
    list.push_back(dict);
    list.push_back(a("/stop-all", "Parar Todos os Serviços", false, false, false));
    list.push_back(a("/start-all", "Iniciar Todos os Serviços", false, false, false));
    list.push_back(a("/restart-all", "Reiniciar Todos os Serviços", false, false, false));
    list.push_back(a("/exclusive-mode-on", "Ativar Modo Exclusivo", false, false, false));
    list.push_back(a("/exclusive-mode-off", "Desativar Modo Exclusivo", false, false, false));
    list.push_back(a("/start-service", "Iniciar Serviço", true, false, false));
    list.push_back(a("/stop-service", "Parar Serviço", true, false, false));
    list.push_back(a("/restart-service", "Reiniciar Serviço", true, false, false));
    list.push_back(script);
    list.push_back(patch);
    return list;
  }();
  return actions;
}

// Works in passes: last path component, printable ASCII, white space joined by "_", allowed
// characters, trimmed ends. For example "../a\b ção.txt" loses "../", its backslash becomes a
// space and the accented letters are dropped, giving "a b o.txt" and finally "a_b_o.txt". The
// result may be empty, which callers have to handle.
std::string secureFilename(std::string_view name) {
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string printable;
  for (char c : name) {
    // A backslash turns into a space and so later into "_", which keeps the folders of a Windows
    // path in the name but no separator.
    if (c == '\\') c = ' ';
    if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126) printable += c;
  }
  std::string joined;
  bool gap = false;
  for (char c : printable) {
    // The gap is remembered and written just before the next visible character. Runs of spaces
    // thus give a single "_", and spaces at either end give none.
    if (std::isspace(static_cast<unsigned char>(c))) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += '_';
    gap = false;
    joined += c;
  }
  std::string safe;
  for (char c : joined)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') safe += c;
  // Trimming dots and underscores at both ends turns ".." into nothing, so a name cannot step out
  // of the task's folder. It also turns ".txt" into "txt", which then has no extension and is
  // refused by storeFiles.
  size_t b = safe.find_first_not_of("._"), e = safe.find_last_not_of("._");
  return b == std::string::npos ? std::string() : safe.substr(b, e - b + 1);
}

// The read routes ask only for a signed-in user. The write routes carry the scheduledAction
// policy, and their handlers make the real decision, because the right needed depends on the task.
// The lambdas keep a pointer to this handler, so it must outlive the route group.
void SchedulerHandler::Routes(policy::RouteGroup& g) {
  g.get("/scheduler/actions", [this](Request& r) { return Actions(r); }, policy::signedIn);
  g.get("/scheduler/tasks", [this](Request& r) { return List(r); }, policy::signedIn);
  g.get("/scheduler/tasks/{task_id}", [this](Request& r) { return Get(r); }, policy::signedIn);
  g.get("/scheduler/tasks/{task_id}/next-runs", [this](Request& r) { return NextRuns(r); }, policy::signedIn);
  g.get("/scheduler/next-runs", [this](Request& r) { return Preview(r); }, policy::signedIn);
  g.post("/scheduler/tasks", [this](Request& r) { return Create(r); }, policy::scheduledAction);
  g.put("/scheduler/tasks/{task_id}", [this](Request& r) { return Change(r); }, policy::scheduledAction);
  g.patch("/scheduler/tasks/{task_id}/toggle", [this](Request& r) { return Toggle(r); }, policy::scheduledAction);
  g.del("/scheduler/tasks/{task_id}", [this](Request& r) { return Delete(r); }, policy::scheduledAction);
}

// An empty result means allowed. Where the payload does not name the environment or service to
// check, the question goes to an administrator instead of passing, so an incomplete payload never
// widens what a caller may do.
std::optional<Response> refuseScheduledAction(const policy::Rights& Rights, Request& req, const std::string& action,
                                              const std::string& topology, const json& payload) {
  // A null or other non-object payload is read as {}, so it takes the same path as one with its
  // fields missing.
  const json p = payload.is_object() ? payload : json::object();
  if (action == "/promote") {
    // A promotion may target another topology, and the right is asked for there. With destinations
    // ["a","b"] and destination "c", the caller needs Promote on all three; the first refusal is
    // returned.
    std::string destTopology = textOf(p, "destination_tenant");
    if (destTopology.empty()) destTopology = topology;
    std::vector<std::string> envs;
    if (auto it = p.find("destinations"); it != p.end() && it->is_array())
      for (const auto& d : *it) envs.push_back(jsonio::plainText(d));
    if (auto d = textOf(p, "destination"); !d.empty()) envs.push_back(d);
    // Without a named destination only an administrator can vouch for it.
    if (envs.empty()) return Rights.requireAdmin(req);
    for (const auto& env : envs)
      if (auto denied = Rights.require(req, Right::Promote, destTopology, env)) return denied;
    return std::nullopt;
  }
  if (action == "/apply-patch") {
    // The environment comes from the payload but the topology from the task, so the two together
    // name what would be patched.
    std::string env = textOf(p, "environment");
    if (env.empty()) return Rights.requireAdmin(req);
    return Rights.require(req, Right::Compile, topology, env);
  }
  // These act on the topology as a whole, so the payload has no say in the check.
  if (action == "/stop-all" || action == "/start-all" || action == "/restart-all" || action == "/exclusive-mode-on" ||
      action == "/exclusive-mode-off")
    return Rights.require(req, TopologyRight::OperateServices, topology);
  if (action == "/start-service" || action == "/stop-service" || action == "/restart-service") {
    std::string service = textOf(p, "service");
    if (service.empty()) return Rights.requireAdmin(req);
    ServiceRight r = action == "/start-service"  ? ServiceRight::Start
                     : action == "/stop-service" ? ServiceRight::Stop
                                                 : ServiceRight::Restart;
    return Rights.require(req, r, topology, service);
  }
  // "/run-script", "/update-dictionary" and anything unknown.
  return Rights.requireAdmin(req);
}

// Gives the path without creating it. With pathToCompiler "/srv/bin/tool" and task id "42" it is
// "/srv/bin/scheduler_tasks/42". The folder depends on the topology, so code that moves or removes
// a task must ask with the topology the files were stored under.
Result<std::string> SchedulerHandler::taskFolder(const std::string& taskId, const std::string& topology) const {
  auto rec = Topologies->findText(topology);
  // A failed lookup and a topology that does not exist are separate cases: the first is an error
  // in the Result, the second an empty value inside it.
  if (!rec) return err("cannot read config: " + rec.message());
  if (!*rec || (*rec)->pathToCompiler.empty())
    return err("Não foi possível determinar o caminho de armazenamento para a topologia '" + topology + "'");
  return (fs::path((*rec)->pathToCompiler).parent_path() / "scheduler_tasks" / taskId).string();
}

// Copies the uploads into the task's folder and returns the name and path pairs that go into the
// task's "files". It stops at the first upload it cannot take. The caller must already have
// checked the rights, since this writes to disk.
Result<json> SchedulerHandler::storeFiles(const std::vector<http::UploadedFile>& files, const std::string& taskId,
                                          const std::string& topology, const std::string& action) const {
  auto folder = taskFolder(taskId, topology);
  if (!folder) return folder.error();
  std::error_code ec;
  // A folder that already exists is not an error here, and the error_code form reports a failure
  // without throwing.
  fs::create_directories(*folder, ec);
  if (ec) return err("cannot create task_files dir: " + ec.message());
  const auto* allowed = allowedExtensions(action);
  json stored = json::array();
  for (const auto& f : files) {
    std::string name = secureFilename(f.filename);
    // A name with no usable character left, such as "..", is skipped and not refused.
    if (name.empty()) continue;
    auto dot = name.rfind('.');
    // Taken from the cleaned name, the one the file will really have: "Base.PTM" gives "ptm", and
    // a name without a dot gives an empty extension that matches nothing.
    std::string ext = dot == std::string::npos ? "" : toLowerAscii(name.substr(dot + 1));
    if (!allowed || std::find(allowed->begin(), allowed->end(), ext) == allowed->end())
      return err("extensão não permitida para '" + name + "' na ação '" + action + "'");
    std::ifstream in(f.tempPath, std::ios::binary);
    if (!in) return err("cannot open upload '" + name + "': " + std::strerror(errno));
    std::string path = (fs::path(*folder) / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return err("cannot save '" + name + "': " + std::strerror(errno));
    // Inserting a stream buffer that yields no bytes sets the fail bit, so an empty upload ends in
    // the write error below.
    out << in.rdbuf();
    // Without the flush, a full disk might show only when the stream closes, after the path had
    // been recorded as stored.
    out.flush();
    if (!out) return err("cannot write '" + name + "': " + std::strerror(errno));
    stored.push_back({{"name", name}, {"path", path}});
  }
  return stored;
}

Response SchedulerHandler::Actions(Request&) { return jsonOK(schedulableActions()); }

Response SchedulerHandler::List(Request& req) {
  auto all = Tasks->read();
  // The decoded tasks are thrown away; decoding is only the test. The answer is built from the raw
  // JSON.
  if (!all || !scheduler::decodeTasks(*all)) return jsonError("failed to load scheduler", 500);
  std::string topology = req.query("topology");
  ordered_json out = ordered_json::array();
  for (const auto& t : *all)
    if (topology.empty() || textOf(t, "topology") == topology) out.push_back(shown(t));
  return jsonOK(out);
}

Response SchedulerHandler::Get(Request& req) {
  auto all = Tasks->read();
  if (!all || !scheduler::decodeTasks(*all)) return jsonError("failed to load scheduler", 500);
  if (auto* t = findTask(*all, req.param("task_id"))) return jsonOK(shown(*t));
  return jsonError("Tarefa não encontrada", 404);
}

// The order matters: form checks, then the rights, then the uploads, then the list. A refused
// caller leaves no file behind, and the task is listed only once its files are in place.
Response SchedulerHandler::Create(Request& req) {
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("invalid multipart form", 400);
  std::string topology = trim(form->value("topology"));
  if (topology.empty()) return jsonError("topology é obrigatório", 400);
  std::string action = trim(form->value("action"));
  if (!isSchedulable(action)) return jsonError(invalidAction(), 400);
  auto payload = objectField(form->value("payload"));
  if (!payload) return jsonError("JSON inválido em payload", 400);
  auto schedule = objectField(form->value("schedule"));
  if (!schedule) return jsonError("JSON inválido em schedule", 400);
  if (auto denied = refuseScheduledAction(Rights, req, action, topology, *payload)) return *denied;

  std::string user = trim(auth::CurrentUser(req));
  // The id is made here because storeFiles needs it for the folder name. A missing "active" counts
  // as true, since only "false", in any letter case, turns the task off.
  json task = {{"id", newUUID()},
               {"topology", topology},
               {"user", user.empty() ? "unknown" : user},
               {"action", action},
               {"payload", *payload},
               {"schedule", *schedule},
               {"files", nullptr},
               {"active", toLowerAscii(form->value("active")) != "false"},
               {"status", "pending"},
               {"last_run", nullptr},
               {"last_error", nullptr},
               {"created_at", stamp()}};
  task["updated_at"] = task["created_at"];
  std::vector<http::UploadedFile> parts;
  // File parts under any other field name are ignored.
  for (const auto& f : form->files)
    if (f.field == "files") parts.push_back(f);
  if (!parts.empty()) {
    if (!allowedExtensions(action)) return jsonError("A ação '" + action + "' não aceita upload de arquivos", 400);
    auto stored = storeFiles(parts, task["id"].get<std::string>(), topology, action);
    if (!stored) return jsonError(stored.message(), 400);
    task["files"] = *stored;
  }
  Outcome o;
  auto saved = Tasks->modify([&](json& all) -> Result<bool> {
    // The list is decoded again because modify hands over its own current copy. Returning an error
    // with loaded still false becomes the 500 for loading.
    if (!scheduler::decodeTasks(all)) return err("invalid");
    o.loaded = true;
    all.push_back(task);
    return true;
  });
  if (!o.loaded) return jsonError("failed to load scheduler", 500);
  if (!saved) return jsonError("Falha ao salvar tarefa", 500);
  return jsonOK(shown(task), 201);
}

// Edits a copy of the task, checks the result as a whole, and then merges the edited fields into
// the current list. Fields the form leaves out keep their stored value.
Response SchedulerHandler::Change(Request& req) {
  const std::string id = req.param("task_id");
  auto all = Tasks->read();
  if (!all || !scheduler::decodeTasks(*all)) return jsonError("failed to load scheduler", 500);
  json* found = findTask(*all, id);
  if (!found) return jsonError("Tarefa não encontrada", 404);
  // A copy, because the old action, topology and payload are needed for the rights check and the
  // old folder after the edit has been made.
  const json before = *found;
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("invalid multipart form", 400);

  json task = before;
  // Topology and action are taken whenever the form has the field, even if empty, and an empty
  // action then fails the check below. Payload, schedule and active count as sent only when they
  // hold text.
  if (form->values.count("topology")) task["topology"] = trim(form->value("topology"));
  if (form->values.count("action")) task["action"] = trim(form->value("action"));
  const std::string action = textOf(task, "action"), topology = textOf(task, "topology");
  if (!isSchedulable(action)) return jsonError(invalidAction(), 400);
  if (std::string p = form->value("payload"); !p.empty()) {
    auto v = objectField(p);
    if (!v) return jsonError("JSON inválido em payload", 400);
    const json& old = before.value("payload", json());
    // A client that loads a task and saves it unchanged sends "********". Without this step the
    // mask would overwrite the real password.
    if (v->is_object() && v->value("password", json()) == kPasswordMask && old.is_object() && old.contains("password"))
      (*v)["password"] = old["password"];
    task["payload"] = *v;
  }
  if (std::string s = form->value("schedule"); !s.empty()) {
    auto v = objectField(s);
    if (!v) return jsonError("JSON inválido em schedule", 400);
    task["schedule"] = *v;
  }
  if (std::string a = form->value("active"); !a.empty()) task["active"] = toLowerAscii(a) != "false";
  // Both what the task did and what it will do are the caller's to decide.
  if (auto denied = refuseScheduledAction(Rights, req, textOf(before, "action"), textOf(before, "topology"),
                                       before.value("payload", json())))
    return *denied;
  // Uses the merged values: a caller who may write a /stop-all task still cannot turn it into
  // /run-script, which needs an administrator.
  if (auto denied = refuseScheduledAction(Rights, req, action, topology, task.value("payload", json()))) return *denied;

  std::vector<http::UploadedFile> parts;
  for (const auto& f : form->files)
    if (f.field == "files") parts.push_back(f);
  if (!parts.empty()) {
    if (!allowedExtensions(action)) return jsonError("A ação '" + action + "' não aceita upload de arquivos", 400);
    // New uploads replace the old set. The old folder is found through the old topology, since the
    // new one may point elsewhere, and it goes before storing because both may be the same folder.
    // Without uploads the stored files and their paths stay as they are.
    if (auto old = taskFolder(id, textOf(before, "topology"))) {
      std::error_code ec;
      fs::remove_all(*old, ec);
    }
    auto stored = storeFiles(parts, id, topology, action);
    if (!stored) return jsonError(stored.message(), 400);
    task["files"] = *stored;
  }
  task["updated_at"] = stamp();

  Outcome o;
  auto saved = Tasks->modify([&](json& tasks) -> Result<bool> {
    if (!scheduler::decodeTasks(tasks)) return err("invalid");
    o.loaded = true;
    // The task may have been deleted since the first read, so the earlier pointer and copy prove
    // nothing about this list.
    json* t = findTask(tasks, id);
    if (!t) {
      o.answer = jsonError("Tarefa não encontrada", 404);
      return false;
    }
    // What the clock wrote meanwhile stays; the caller's fields win.
    for (const char* key : {"topology", "action", "payload", "schedule", "active", "files", "updated_at"})
      if (task.contains(key)) (*t)[key] = task[key];
    // The merged record goes back to the outer copy, so the answer shows a last_run or status
    // written during the edit.
    task = *t;
    return true;
  });
  if (!o.loaded) return jsonError("failed to load scheduler", 500);
  if (o.answer) return *o.answer;
  if (!saved) return jsonError("Falha ao salvar tarefa", 500);
  return jsonOK(shown(task));
}

// Rights are checked on the first read, but the flip happens inside modify on the value found
// there. Two toggles in a row therefore cancel out instead of both writing the same value.
Response SchedulerHandler::Toggle(Request& req) {
  const std::string id = req.param("task_id");
  auto all = Tasks->read();
  if (!all || !scheduler::decodeTasks(*all)) return jsonError("failed to load scheduler", 500);
  const json* found = findTask(*all, id);
  if (!found) return jsonError("Tarefa não encontrada", 404);
  if (auto denied = refuseScheduledAction(Rights, req, textOf(*found, "action"), textOf(*found, "topology"),
                                       found->value("payload", json())))
    return *denied;
  Outcome o;
  bool active = false;
  auto saved = Tasks->modify([&](json& tasks) -> Result<bool> {
    if (!scheduler::decodeTasks(tasks)) return err("invalid");
    o.loaded = true;
    json* t = findTask(tasks, id);
    if (!t) {
      o.answer = jsonError("Tarefa não encontrada", 404);
      return false;
    }
    // A task without the key counts as off, so its first toggle turns it on.
    active = !t->value("active", false);
    (*t)["active"] = active;
    (*t)["updated_at"] = stamp();
    return true;
  });
  if (!o.loaded) return jsonError("failed to load scheduler", 500);
  if (o.answer) return *o.answer;
  if (!saved) return jsonError("Falha ao salvar tarefa", 500);
  return jsonOK(ordered_json{{"id", id}, {"active", active}});
}

// Handles every entry with this id, not just the first. The rights are checked on all of them
// before any is removed, so one refusal leaves the list and the folders untouched.
Response SchedulerHandler::Delete(Request& req) {
  const std::string id = req.param("task_id");
  auto all = Tasks->read();
  if (!all || !scheduler::decodeTasks(*all)) return jsonError("failed to load scheduler", 500);
  bool any = false;
  for (const auto& t : *all) {
    if (!t.is_object() || t.value("id", json()) != id) continue;
    any = true;
    if (auto denied = refuseScheduledAction(Rights, req, textOf(t, "action"), textOf(t, "topology"), t.value("payload", json())))
      return *denied;
  }
  if (!any) return jsonError("Tarefa não encontrada", 404);
  Outcome o;
  auto saved = Tasks->modify([&](json& tasks) -> Result<bool> {
    if (!scheduler::decodeTasks(tasks)) return err("invalid");
    o.loaded = true;
    json kept = json::array();
    bool removed = false;
    for (auto& t : tasks) {
      if (t.is_object() && t.value("id", json()) == id) {
        removed = true;
        // The folder path needs the task's topology, so it is worked out before the entry is
        // dropped. A folder that cannot be found or removed does not stop the deletion.
        if (auto folder = taskFolder(id, textOf(t, "topology"))) {
          std::error_code ec;
          fs::remove_all(*folder, ec);
        }
        continue;
      }
      kept.push_back(std::move(t));
    }
    if (!removed) {
      o.answer = jsonError("Tarefa não encontrada", 404);
      // Returning false leaves the file alone, so it does not matter that the tasks were already
      // moved out of this copy.
      return false;
    }
    tasks = std::move(kept);
    return true;
  });
  if (!o.loaded) return jsonError("failed to load scheduler", 500);
  if (o.answer) return *o.answer;
  if (!saved) return jsonError("Falha ao salvar scheduler", 500);
  return jsonOK(ordered_json{{"message", "Tarefa removida"}});
}

namespace {

// Shared by the stored-task route and the preview. It computes times only and does not look at
// whether a task is active.
Response nextRuns(const Request& req, const scheduler::Schedule& s) {
  int count = 5;
  if (std::string c = req.query("count"); !c.empty()) {
    // At most three digits reach stoi, so it can neither throw nor overflow. "050" gives 50;
    // "1000", "-1" and "5x" become 0 and are refused by the range check.
    bool digits = c.size() <= 3 && std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    count = digits ? std::stoi(c) : 0;
    if (count < 1 || count > kMaxNextRuns)
      return jsonError("count deve ser um número de 1 a " + std::to_string(kMaxNextRuns), 400);
  }
  const auto* local = scheduler::localZone();
  // This zone formats the times and names the zone in the answer; the runs themselves are points
  // in time.
  const auto* zone = scheduler::zoneOr(s.timezone, local);
  auto runs = scheduler::nextCronRuns(s, std::chrono::system_clock::now(), count, local);
  // A schedule that gives no runs because of an error is the caller's input, hence 400 with the
  // parser's own message.
  if (!runs) return jsonError(runs.message(), 400);
  ordered_json list = ordered_json::array();
  for (auto t : *runs) list.push_back(scheduler::formatWithOffset(t, zone));
  return jsonOK(ordered_json{{"timezone", scheduler::zoneName(zone)}, {"runs", list}});
}

}  // namespace

// Uses the decoded tasks, unlike the other reads, because it needs the typed schedule and shows
// nothing of the task itself.
Response SchedulerHandler::NextRuns(Request& req) {
  auto tasks = Tasks->LoadTasks();
  if (!tasks) return jsonError("failed to load scheduler", 500);
  for (const auto& t : *tasks)
    if (t.id == req.param("task_id")) return nextRuns(req, t.schedule);
  return jsonError("Tarefa não encontrada", 404);
}

// Builds a throwaway cron schedule from the query, so an expression can be tried before a task is
// saved with it.
Response SchedulerHandler::Preview(Request& req) {
  scheduler::Schedule s;
  s.type = "cron";
  s.expression = req.query("expression");
  s.timezone = req.query("timezone");
  return nextRuns(req, s);
}

}  // namespace bv::handlers
