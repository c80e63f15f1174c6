/*
 * Runs a due task in one of two ways. Promotions, patches and dictionary updates are posted to
 * this server's own port with a fresh token for the task's owner, so the normal routes do the
 * work. Service actions, scripts and exclusive mode run in this process, after ownerMay has asked
 * the same rights question for the owner. Either way the result is a Status, whose error text says
 * what failed. valueToText turns JSON payload values into the text that form fields carry.
 */
#include "handlers/scheduler_dispatch.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>

#include "auth/tokens.hpp"
#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "handlers/scheduler.hpp"
#include "monitor/monitor.hpp"
#include "service/service.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An error answer is quoted in the task's last error; more than this is noise.
constexpr std::size_t kAnswerKept = 64 * 1024;

// Reads digits and exponent from the scientific form and places the point itself. 1234.5 is
// "1.2345e+03", so digits "12345" and exponent 3 give "1234.5"; 8080 has digits "808" and gets its
// last zero back from padding. NaN and infinity are answered first because they have no exponent
// to split off.
std::string numberText(double d) {
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Shortest digits that read back to d, then laid out plain or with an exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(d);
  std::string sci(buf, end);
  auto e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  // 999999 stays plain, while 1000000 becomes "1e+06". At the small end 0.0001 is still plain and
  // 0.00001 becomes "1e-05".
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    // Eight bytes are enough: a double's exponent has at most three digits, as in "e-324".
    char ex[8];
    std::snprintf(ex, sizeof ex, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return out + ex;
  }
  // For 0.00025 the digits are "25" and the exponent is -4, so three zeros go after the point.
  if (exp < 0) return out + "0." + std::string(std::size_t(-exp - 1), '0') + digits;
  if (std::size_t(exp) + 1 >= digits.size()) return out + digits + std::string(std::size_t(exp) + 1 - digits.size(), '0');
  return out + digits.substr(0, std::size_t(exp) + 1) + "." + digits.substr(std::size_t(exp) + 1);
}

// Has to report the full length even when it keeps less, because libcurl takes a smaller count as
// a write error and aborts the transfer. With 65000 bytes held and 16384 arriving, it keeps 536
// and returns 16384.
std::size_t keepBody(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* body = static_cast<std::string*>(userp);
  std::size_t len = size * n;
  if (body->size() < kAnswerKept) body->append(data, std::min(len, kAnswerKept - body->size()));
  return len;
}

std::string textField(const json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Holds a reference to the App, which must outlive it. The methods are const and keep no state
// between runs.
class Dispatch {
 public:
  Dispatch(App& app, DispatchOptions opts) : app_(app), opts_(opts) {}

  Status operator()(const scheduler::Task& task) const {
    logger::warn("[scheduler] dispatch", {{"action", task.action}, {"id", task.id}, {"topology", task.topology}});
    const std::string& a = task.action;
    // These two lines return before ownerMay because the request carries the owner's token, and
    // the route it reaches does its own check.
    if (a == "/promote") return selfCallJSON(task);
    if (a == "/apply-patch" || a == "/update-dictionary") return selfCallForm(task);
    if (a == "/stop-all" || a == "/start-all" || a == "/restart-all" || a == "/stop-service" ||
        a == "/start-service" || a == "/restart-service" || a == "/run-script" || a == "/exclusive-mode-on" ||
        a == "/exclusive-mode-off") {
      // What the routes would check for a request in the owner's name: the
      // owner may have lost the right, or the account, since the task was written.
      if (auto s = ownerMay(task); !s) return s;
    }
    if (a == "/stop-all") return wholeTopology(task, "stop");
    if (a == "/start-all") return wholeTopology(task, "start");
    if (a == "/restart-all") return wholeTopology(task, "restart");
    if (a == "/stop-service") return singleService(task, "stop");
    if (a == "/start-service") return singleService(task, "start");
    if (a == "/restart-service") return singleService(task, "restart");
    if (a == "/run-script") return runScript(task);
    // Sets a flag in the shared monitor state and has no step that can report failure.
    if (a == "/exclusive-mode-on" || a == "/exclusive-mode-off") {
      app_.monitorState->setExclusive(task.topology, a == "/exclusive-mode-on");
      return {};
    }
    return err("unknown scheduled action: " + a);
  }

 private:
  // A task without a user runs under the name "scheduler", which then has to pass the same account
  // and rights checks as any other name.
  std::string owner(const scheduler::Task& t) const { return t.user.empty() ? "scheduler" : t.user; }

  // Made anew for each run, since a task can come due long after the login that created it. Only
  // the access half of the pair is used.
  Result<std::string> token(const scheduler::Task& t) const {
    auto pair = auth::GenerateTokens(*app_.keys, owner(t));
    if (!pair) return err("generate token: " + pair.message());
    return pair->access;
  }

  // Builds a request by hand that looks like the owner calling the action's route, and gives it to
  // the check used when tasks are written. An empty status means allowed.
  Status ownerMay(const scheduler::Task& t) const {
    auto access = token(t);
    if (!access) return access.error();
    // The account check is skipped when the App has no user store.
    if (app_.users && !app_.users->contains(owner(t))) return err("user " + owner(t) + " no longer exists");
    Request req;
    req.method = "POST";
    req.path = t.action;
    req.ctx[auth::kCurrentUser] = owner(t);
    // Remote-database mode asks the main instance in the caller's name.
    req.headers.emplace("Authorization", "Bearer " + *access);
    auto denied = refuseScheduledAction(app_.rights(), req, t.action, t.topology, t.payload);
    if (!denied) return {};
    auto body = jsonio::parse(denied->body);
    // Prefers the "error" text of the refusal, then "message". If neither gives text, or the body
    // is not a JSON object, the whole body is quoted.
    std::string why = body.is_object() ? jsonio::plainText(body.value("error", body.value("message", json()))) : "";
    return err("user " + owner(t) + " may not run " + t.action + ": " + (why.empty() ? denied->body : why));
  }

  // Sends one POST to our own port and waits for the operation's answer.
  Status post(const std::string& action, const std::string& access, const std::function<Status(CURL*, curl_slist*&)>& body) const {
    // The action already starts with a slash, which substr(1) takes off so that "/promote" does
    // not end up with two.
    std::string url = "http://localhost:" + std::to_string(opts_.port) + "/" + action.substr(1);
    CURL* c = curl_easy_init();
    if (!c) return err("build request: curl_easy_init failed");
    std::string answer;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: Bearer " + access).c_str());
    // An empty Expect header stops libcurl from announcing a large body with "Expect:
    // 100-continue" and waiting for a go-ahead before sending it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its timeouts, which do not mix with other threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    // Covers the whole exchange, including the time the operation takes before the route answers.
    // Connecting has its own limit of 10 seconds.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(opts_.selfCallLimit.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    // The callback may add headers, so it has to run before the list is handed to curl. Whatever
    // data it sets without copying must stay alive until the transfer ends.
    if (auto built = body(c, headers); !built) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(c);
      return built;
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // A transport failure is reported first, as there is no HTTP status then. The error buffer is
    // more specific than the general text but may be empty.
    if (rc != CURLE_OK) return err("self-HTTP " + url + ": " + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    // Redirects are not followed, so a 3xx answer counts as a failure too.
    if (status >= 300) return err("self-HTTP " + url + " returned " + std::to_string(status) + ": " + answer);
    return {};
  }

  // The route gets a single "destination": destinations ["a","b"] sends "a", replacing any
  // destination already there. An empty list is dropped and leaves destination as it was. The
  // task's own topology overrides one in the payload.
  Status selfCallJSON(const scheduler::Task& t) const {
    auto access = token(t);
    if (!access) return access.error();
    json body = t.payload.is_object() ? t.payload : json::object();
    body["topology"] = t.topology;
    if (auto it = body.find("destinations"); it != body.end()) {
      if (it->is_array() && !it->empty()) body["destination"] = valueToText((*it)[0]);
      body.erase("destinations");
    }
    std::string text;
    // dump throws on text that is not valid UTF-8; caught here, it becomes the task's error.
    try {
      text = body.dump();
    } catch (const json::exception& e) {
      return err(std::string("marshal payload: ") + e.what());
    }
    return post(t.action, *access, [&](CURL* c, curl_slist*& headers) {
      headers = curl_slist_append(headers, "Content-Type: application/json");
      // The size must be set before COPYPOSTFIELDS, which otherwise measures the text with strlen
      // when it copies it.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(text.size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, text.c_str());
      return Status{};
    });
  }

  Status selfCallForm(const scheduler::Task& t) const {
    auto access = token(t);
    if (!access) return access.error();
    const char* fileField = t.action == "/apply-patch" ? "patchFiles" : "sdfFile";
    // Every stored file must open now: a missing one is the task's error, not a short upload.
    if (t.files)
      for (const auto& f : *t.files) {
        if (f.name.empty() || f.path.empty()) continue;
        if (FILE* fp = std::fopen(f.path.c_str(), "rb")) {
          std::fclose(fp);
        } else {
          return err("open stored file " + f.path + ": " + std::strerror(errno));
        }
      }
    // Declared outside the callback because curl reads the parts during the transfer. It is freed
    // once post has returned, and is still null if post failed before the callback ran, which
    // curl_mime_free accepts.
    curl_mime* mime = nullptr;
    auto s = post(t.action, *access, [&](CURL* c, curl_slist*&) -> Status {
      mime = curl_mime_init(c);
      auto field = [&](const std::string& name, const std::string& value) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
      };
      // Form fields are plain text, so true is sent as "true" and ["a","b"] as "[a b]".
      if (t.payload.is_object())
        for (auto it = t.payload.begin(); it != t.payload.end(); ++it) field(it.key(), valueToText(it.value()));
      field("topology", t.topology);
      field("tenant", t.topology);
      if (t.files)
        for (const auto& f : *t.files) {
          if (f.name.empty() || f.path.empty()) continue;
          curl_mimepart* part = curl_mime_addpart(mime);
          curl_mime_name(part, fileField);
          if (curl_mime_filedata(part, f.path.c_str()) != CURLE_OK)
            return err("create form file " + f.name + ": cannot attach " + f.path);
          // Attaching a file names the part after its path on disk; this puts the stored name in
          // its place, without any folders.
          curl_mime_filename(part, fs::path(f.name).filename().string().c_str());
        }
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
      return Status{};
    });
    curl_mime_free(mime);
    return s;
  }

  // Blank entries in the configuration are left out, so no command is run for an empty service
  // name.
  Result<std::vector<std::string>> servicesOf(const std::string& topology) const {
    auto rec = app_.topologies->findText(topology);
    if (!rec) return err("load config: " + rec.message());
    if (!*rec) return err("topology " + topology + " not found");
    std::vector<std::string> out;
    for (const auto& s : (*rec)->services)
      if (!s.empty()) out.push_back(s);
    return out;
  }

  // A restart counts as a stop followed by a start, in that order.
  void mark(const std::string& service, const std::string& verb) const {
    if (verb == "stop" || verb == "restart") app_.monitorState->markStopped(service);
    if (verb == "start" || verb == "restart") app_.monitorState->markStarted(service);
  }

  service::ActionResult act(const std::string& service, const std::string& verb) const {
    // Marked before the command runs, so the monitor state already shows the intended change while
    // a slow stop is under way.
    mark(service, verb);
    // Read for each action, so a change to the settings applies to the next service without
    // rebuilding the dispatcher.
    auto cfg = app_.settings->get();
    return service::ExecuteServiceAction(process::systemRunner(), service, verb, cfg->IsWindows,
                                         cfg->KillServiceTimeout);
  }

  // Works through the services one after another and goes on after a failure, so one bad service
  // does not keep the rest from being handled. The failures are joined as "a: reason; b: reason".
  Status wholeTopology(const scheduler::Task& t, const std::string& verb) const {
    auto services = servicesOf(t.topology);
    if (!services) return services.error();
    std::string failures;
    for (const auto& svc : *services) {
      auto r = act(svc, verb);
      if (r.ok) continue;
      if (!failures.empty()) failures += "; ";
      failures += svc + ": " + r.message;
    }
    if (!failures.empty()) return err("service errors: " + failures);
    return {};
  }

  Status singleService(const scheduler::Task& t, const std::string& verb) const {
    std::string svc = textField(t.payload, "service");
    if (svc.empty()) return err("payload.service required for " + t.action);
    auto r = act(svc, verb);
    if (!r.ok) return err("service " + svc + " " + verb + " failed: " + r.message);
    return {};
  }

  // The path is the whole command, with no arguments. Error output is merged into standard output
  // so that a failure message quotes both, and at most 64 KiB of it is captured.
  Status runScript(const scheduler::Task& t) const {
    std::string script = textField(t.payload, "script_path");
    if (script.empty()) return err("payload.script_path required for /run-script");
    auto cmd = process::Command::of({script});
    cmd.err = process::Sink::Stdout;
    cmd.timeout = opts_.scriptLimit;
    cmd.maxCapture = kAnswerKept;
    auto r = process::systemRunner().run(cmd);
    if (!r.ok()) return err("script failed: " + r.errorText() + " — output: " + r.out);
    return {};
  }

  App& app_;
  DispatchOptions opts_;
};

}  // namespace

// Nested values are handled by recursion: {"b":1,"a":[true,null]} becomes "map[a:[true <nil>]
// b:1]". Text is not quoted, so the result cannot be parsed back in general.
std::string valueToText(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::null:
      return "<nil>";
    case json::value_t::number_integer:
      // Integers go through double as well, so 1234567 is written "1.234567e+06", and values
      // beyond 2^53 may lose their last digits.
      return numberText(double(v.get<std::int64_t>()));
    case json::value_t::number_unsigned:
      return numberText(double(v.get<std::uint64_t>()));
    case json::value_t::number_float:
      return numberText(v.get<double>());
    case json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + valueToText(v[i]);
      return out + "]";
    }
    case json::value_t::object: {
      // Sorts the keys so that equal objects give equal text. It holds pointers into v, so the
      // values are not copied.
      std::map<std::string, const json*> sorted;
      for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &it.value();
      std::string out = "map[";
      bool first = true;
      for (auto& [k, val] : sorted) {
        out += (first ? "" : " ") + k + ":" + valueToText(*val);
        first = false;
      }
      return out + "]";
    }
    default:
      return {};
  }
}

// Copies of the returned function share one Dispatch, and through it the reference to app, which
// must live as long as any of them.
scheduler::Dispatcher MakeDispatcher(App& app, DispatchOptions opts) {
  return [d = std::make_shared<Dispatch>(app, opts)](const scheduler::Task& t) { return (*d)(t); };
}

}  // namespace bv::handlers
