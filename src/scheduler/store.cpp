/*
 * Keeps the task list as a JSON array in one file and guards it with one lock. Reads take the lock
 * shared; changes hold it exclusively from reading the file to replacing it, so no update by
 * another thread is lost in between. readArray and write take no lock themselves and rely on the
 * caller for it. Updates work on the raw JSON and not on Task, which preserves keys that
 * decodeTask does not know.
 */
#include "scheduler/store.hpp"

#include <date/tz.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"

namespace bv::scheduler {

using nlohmann::json;

namespace {

// Words for error messages; the integer, unsigned and floating kinds share the default.
const char* kindName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "text";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// Reads optional keys of one object and remembers the first mismatch instead of stopping, so
// decodeTask needs no check after each key. A missing, null or mistyped key leaves the target as
// it was. obj is a reference, so the JSON must outlive the Reader.
struct Reader {
  Reader(const json& o, std::string w) : obj(o), where(std::move(w)) {}
  const json& obj;
  std::string where;
  std::optional<Error> failure;

  const json* get(const char* key) {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  }
  void fail(const char* key, const char* want, const json& got) {
    if (!failure) failure = err(where + ": key \"" + key + "\" is " + kindName(got) + ", not " + want);
  }
  void text(const char* key, std::string& out) {
    // Both arms of the conditional must have the same type; void() matches the assignment to what
    // fail returns.
    if (auto v = get(key)) v->is_string() ? void(out = v->get<std::string>()) : fail(key, "text", *v);
  }
  // Leaves the optional unset for a missing or null key, which keeps that apart from an empty
  // text.
  void text(const char* key, std::optional<std::string>& out) {
    if (auto v = get(key)) v->is_string() ? void(out = v->get<std::string>()) : fail(key, "text", *v);
  }
  void flag(const char* key, bool& out) {
    if (auto v = get(key)) v->is_boolean() ? void(out = v->get<bool>()) : fail(key, "a boolean", *v);
  }
};

}  // namespace

Result<Task> decodeTask(const json& object) {
  if (!object.is_object()) return err(std::string("task is ") + kindName(object) + ", not an object");
  Task t;
  Reader r{object, "task"};
  r.text("id", t.id);
  // The id is read first so that later messages can name the task, as in: task 7: key "user" is
  // number, not text.
  if (!t.id.empty()) r.where = "task " + t.id;
  r.flag("active", t.active);
  r.text("status", t.status);
  r.text("user", t.user);
  r.text("last_run", t.lastRun);
  r.text("last_error", t.lastError);
  r.text("action", t.action);
  r.text("topology", t.topology);
  r.text("created_at", t.createdAt);
  r.text("updated_at", t.updatedAt);
  if (auto p = r.get("payload")) p->is_object() ? void(t.payload = *p) : r.fail("payload", "an object", *p);
  if (auto s = r.get("schedule")) {
    if (!s->is_object()) {
      r.fail("schedule", "an object", *s);
    } else {
      Reader rs{*s, r.where + " schedule"};
      rs.text("type", t.schedule.type);
      rs.text("expression", t.schedule.expression);
      rs.text("unit", t.schedule.unit);
      rs.text("run_at", t.schedule.runAt);
      rs.text("timezone", t.schedule.timezone);
      // Taken with whatever type it has; ShouldRunNow tests for a number itself.
      if (auto it = s->find("value"); it != s->end()) t.schedule.value = *it;
      // An outer failure was met earlier and keeps its place as the one reported.
      if (rs.failure && !r.failure) r.failure = rs.failure;
    }
  }
  if (auto f = r.get("files")) {
    if (!f->is_array()) {
      r.fail("files", "an array", *f);
    } else {
      // An empty array gives an empty list, distinct from the unset one of a task without the key.
      t.files.emplace();
      for (const auto& item : *f) {
        if (item.is_null()) {
          // A null entry becomes a blank file, so positions stay those of the array.
          t.files->push_back({});
          continue;
        }
        if (!item.is_object()) {
          r.fail("files", "an array of objects", *f);
          break;
        }
        Reader rf{item, r.where + " file"};
        StoredFile sf;
        rf.text("name", sf.name);
        rf.text("path", sf.path);
        if (rf.failure && !r.failure) r.failure = rf.failure;
        t.files->push_back(std::move(sf));
      }
    }
  }
  if (r.failure) return *r.failure;
  return t;
}

Result<std::vector<Task>> decodeTasks(const json& array) {
  std::vector<Task> out;
  if (array.is_null()) return out;
  if (!array.is_array()) return err(std::string("scheduler file holds ") + kindName(array) + ", not an array");
  out.reserve(array.size());
  for (const auto& item : array) {
    auto t = decodeTask(item);
    // One bad task fails the whole list, and RunPass then starts none of them.
    if (!t) return t.error();
    out.push_back(std::move(*t));
  }
  return out;
}

Store::Store(std::string path, const date::time_zone* zone)
    : path_(path.empty() ? "scheduler.json" : std::move(path)), zone_(zone) {}

Result<std::optional<json>> Store::readArray() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // Saved at once, before building the message can change errno.
    int e = errno;
    // Other failures, such as a denied permission, stay errors: taken for an empty list, they
    // would let modify write a new list over the tasks.
    if (e == ENOENT) return std::optional<json>{};
    return err("open " + path_ + ": " + std::strerror(e), e);
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return err("read " + path_ + ": read error");
  json v = jsonio::parse(buf.str());
  if (v.is_discarded()) return err("decode " + path_ + ": not valid JSON");
  // A file that holds null counts as present but empty, unlike a missing one.
  if (v.is_null()) v = json::array();
  if (!v.is_array()) return err("decode " + path_ + ": not a JSON array");
  return std::optional<json>{std::move(v)};
}

Status Store::write(const json& tasks) {
  files::ReplaceOptions o;
  // Tasks may hold a password (the dictionary update's): readable by the
  // owner only, whatever mode the file had before.
  o.mode = 0600;
  if (auto was = files::ownerOf(path_)) {
    // Keeps the owner's and the special bits and clears group and others: 0644 becomes 0600.
    was->mode &= 07700;
    o.like = was;
  }
  o.tag = ".sched_tmp";
  return files::replaceFile(path_, jsonio::marshal(tasks, 2), o);
}

Result<std::vector<Task>> Store::LoadTasks() {
  using std::chrono::milliseconds;
  const milliseconds pauses[] = {milliseconds{50}, milliseconds{100}};
  Error last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      // Held for one attempt only, so writers in this process can proceed during the pause. A
      // decoding error is retried like a failed read.
      std::shared_lock lock(mu_);
      auto arr = readArray();
      if (arr) {
        if (!*arr) return std::vector<Task>{};
        auto tasks = decodeTasks(**arr);
        if (tasks) return tasks;
        last = tasks.error();
      } else {
        last = arr.error();
      }
    }
    // A writer from outside this process may be half-way through.
    if (attempt < 2) std::this_thread::sleep_for(pauses[attempt]);
  }
  return last;
}

Result<json> Store::read() {
  std::shared_lock lock(mu_);
  // One attempt, without the retries of LoadTasks.
  auto arr = readArray();
  if (!arr) return arr.error();
  return *arr ? std::move(**arr) : json::array();
}

Status Store::modify(const std::function<Result<bool>(json& tasks)>& change) {
  std::unique_lock lock(mu_);
  auto arr = readArray();
  if (!arr) return arr.error();
  json tasks = *arr ? std::move(**arr) : json::array();
  // Runs with the exclusive lock held, so change must not call this store's locking methods: the
  // mutex is not recursive and the thread would block itself.
  auto save = change(tasks);
  if (!save) return save.error();
  return *save ? write(tasks) : Status{};
}

Status Store::UpdateTask(const std::string& id, const json& fields, TimePoint now) {
  std::unique_lock lock(mu_);
  auto arr = readArray();
  if (!arr) return arr.error();
  if (!*arr) return {};
  json& tasks = **arr;
  // One entry that is not an object refuses the whole update before anything is changed.
  for (const auto& t : tasks)
    if (!t.is_object()) return err("decode " + path_ + ": not an array of objects");
  for (auto& t : tasks) {
    auto it = t.find("id");
    // The type test comes first because get_ref throws on a value that is not text.
    if (it == t.end() || !it->is_string() || it->get_ref<const std::string&>() != id) continue;
    // Merges key by key, leaving the others alone. A null is stored as null, which decodeTask
    // reads as unset; RunPass clears last_error that way.
    for (const auto& [k, v] : fields.items()) t[k] = v;
    t["updated_at"] = formatTime(now, zone_ ? zone_ : localZone());
    break;
  }
  return write(tasks);
}

// Must run before any job starts, as it cannot tell a live task from one left over and would mark
// both as failed.
Status Store::RecoverInterrupted(TimePoint now) {
  const std::string stamp = formatTime(now, zone_ ? zone_ : localZone());
  return modify([&](json& tasks) -> Result<bool> {
    bool changed = false;
    for (auto& t : tasks) {
      // Passed over and kept as they are, where UpdateTask would refuse the file.
      if (!t.is_object()) continue;
      auto st = t.find("status");
      if (st == t.end() || *st != "running") continue;
      // last_run and active are left alone, so a cron activation that was cut short is not
      // repeated, yet the task can come due again later.
      t["status"] = "error";
      t["last_error"] = "O servidor parou durante a execução desta tarefa";
      t["updated_at"] = stamp;
      changed = true;
    }
    // With nothing left running, modify skips the write and the file stays untouched.
    return changed;
  });
}

}  // namespace bv::scheduler
