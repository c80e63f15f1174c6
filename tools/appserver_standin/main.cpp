// Stand-in for the TOTVS application server where the real program is not
// installed: the demo and the tests run it as `appsrvlinux`. It honours the
// command-line operations the release jobs use and keeps a small repository
// of its own, so that applying a patch, compiling and generating a patch have
// visible, checkable effects. Without -compile or -run it runs as a service
// until it is stopped.
//
// Configuration: appserver.ini beside the executable; the section named by
// -env= gives `sourcepath` (repository folder) and `rootpath` (data root).
//
// Repository: <sourcepath>/tttm120.rpo, a text file
//     #BVRPO 1
//     NAME|YYYY-MM-DD HH:MM:SS|STATUS|TYPE|HASH
// Patch (.ptm/.upd/.pak): a text file
//     #BVPTM 1
//     NAME|YYYY-MM-DD HH:MM:SS|TYPE|HASH
//
// Fault markers, so callers can see every way a run fails. A patch, source or
// dictionary file that holds "BV-FAIL:<kind>" makes the run fail that way:
//   console    "[ERROR]" line in the console file (the log still says finished)
//   log        a FATAL line in the log, no "Apply Patch finished"
//   quiet      no finished line and no fatal word
//   exit       exit status 3
//   hang       runs until killed (past any deadline)
//   unkillable ignores SIGTERM and leaves its process group; exits 20 s later
//   compile    a compile error in that source
//   (compile)  "quiet" stops without the summary line, "exit" aborts with status 3
//   upddistr   UPDDISTR stops with a THREAD ERROR and writes no Result.json
//   dictfail   UPDDISTR writes a Result.json whose result is not "success"
// An object named BV-FAIL:DEFRAG in the repository makes defragmentation
// fail; a file named BV-IN-USE in the repository folder makes the inspector
// report the environment as in use (COMPILEERROR-300).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Parses the arguments and either waits as a service for a signal or opens the console file, loads
// one environment from appserver.ini and runs a single operation on it. Operations on objects load
// the repository into memory through openRepo, and those that change it replace the file only near
// their end, so a run that stops earlier leaves the stored objects as they were. Several failures
// still exit with status 0 and show only in the printed text, so a caller has to read the log and
// the console file besides the status.
constexpr const char* kRepoName = "tttm120.rpo";
constexpr const char* kRepoHeader = "#BVRPO 1";
constexpr const char* kPatchHeader = "#BVPTM 1";

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
  // be.
  for (auto& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}
std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper((unsigned char)c));
  return s;
}
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // For blank input a is npos, and substr would throw.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Local time. The default format is zero-padded with the year first, so comparing two stamps as
// text also orders them in time; applyPatch depends on that.
std::string stamp(const char* fmt = "%Y-%m-%d %H:%M:%S") {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

// Returns false only when the file cannot be opened, and then leaves out untouched. An empty file
// is a success with empty text.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Whole-file replace through a temporary file, so a killed run never leaves half a repository.
bool writeFile(const std::string& path, const std::string& data) {
  // The temporary file sits beside the target so that the rename stays within one file system; the
  // process id keeps two runs from writing to the same one.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << data;
    // A full disk may show only when the buffer is written out, so the flush is checked before the
    // old file is replaced.
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    // Files with CRLF line ends then compare and split like the others.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
  }
  return v;
}

// Empty fields are kept, so "a||b" gives three parts and an empty string gives one empty part. The
// field counts checked by the callers rely on this.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> v;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    v.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return v;
}

// FNV-1a, 64 bits: enough to tell two contents apart in a repository listing.
std::string contentHash(const std::string& data) {
  std::uint64_t h = 1469598103934665603ull;
  // Reading the bytes as unsigned keeps those above 127 from being sign-extended into the upper
  // bits of the hash.
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
  return buf;
}

// ---- output -----------------------------------------------------------------

// Standard output is the log the caller captures; the console file is the
// one -consolefile names (or console.log in the working folder).
struct Out {
  std::FILE* console = nullptr;
  void log(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed line by line because a run may be killed or leave through _Exit, and text still
    // buffered for a pipe would be lost.
    std::fflush(stdout);
  }
  // Does nothing while no console file is open, which is the case whenever -consolefile is not
  // given.
  void con(const std::string& line) {
    if (!console) return;
    std::fprintf(console, "[%s] %s\n", stamp().c_str(), line.c_str());
    std::fflush(console);
  }
  void both(const std::string& line) {
    log(line);
    con(line);
  }
};

// ---- configuration --------------------------------------------------------------

using Section = std::map<std::string, std::string>;  // lower-case key -> value

// Section names are stored in upper case and keys in lower case: "[Prod]" with "SourcePath = /x"
// becomes PROD, sourcepath, "/x". A missing file gives an empty map, and a repeated key keeps its
// last value.
std::map<std::string, Section> readIni(const std::string& path) {
  std::map<std::string, Section> ini;
  std::string text;
  if (!readFile(path, text)) return ini;
  std::string cur;
  for (auto& raw : lines(text)) {
    std::string l = trim(raw);
    if (l.empty() || l[0] == ';' || l[0] == '#') continue;
    if (l.front() == '[' && l.back() == ']') {
      cur = upper(trim(l.substr(1, l.size() - 2)));
      // Creates the section even if no key follows, so loadEnv can tell an unknown environment
      // from one without SourcePath.
      ini[cur];
      continue;
    }
    // Only the first equals sign separates, so a value may hold more of them.
    size_t eq = l.find('=');
    if (eq == std::string::npos || cur.empty()) continue;
    ini[cur][lower(trim(l.substr(0, eq)))] = trim(l.substr(eq + 1));
  }
  return ini;
}

// The link in /proc names the real program file, so when the program is started through a symbolic
// link, appserver.ini is looked for beside the link's target. argv[0] serves only if the link
// cannot be read.
std::string selfDir(const char* argv0) {
  char buf[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, size_t(n)) : std::string(argv0);
  return fs::path(p).parent_path().string();
}

// ---- repository ------------------------------------------------------------------

struct Object {
  std::string name, datetime, status, type, hash;
};

struct Repo {
  std::string path;
  std::vector<Object> objects;  // file order

  // Compares names exactly; callers pass them in upper case, the way they are stored. The pointer
  // leads into the vector and can dangle after the next put that adds an object.
  Object* find(const std::string& name) {
    for (auto& o : objects)
      if (o.name == name) return &o;
    return nullptr;
  }
  bool load(std::string& error) {
    std::string text;
    if (!readFile(path, text)) return true;  // a new repository starts empty
    auto ls = lines(text);
    // A file that exists but is empty counts as damaged, unlike a missing one.
    if (ls.empty() || ls[0] != kRepoHeader) {
      error = "repository " + path + " is damaged or of an unknown format";
      return false;
    }
    for (size_t i = 1; i < ls.size(); ++i) {
      if (ls[i].empty()) continue;
      auto f = split(ls[i], '|');
      if (f.size() != 5) {
        error = "repository " + path + " is damaged at line " + std::to_string(i + 1);
        return false;
      }
      objects.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return true;
  }
  bool save() const {
    std::string out = std::string(kRepoHeader) + "\n";
    for (const auto& o : objects) out += o.name + "|" + o.datetime + "|" + o.status + "|" + o.type + "|" + o.hash + "\n";
    return writeFile(path, out);
  }
  // Replaces an object of the same name in place, so names stay unique and the file order is kept.
  void put(Object o) {
    if (auto* cur = find(o.name)) *cur = std::move(o);
    else objects.push_back(std::move(o));
  }
};

// ---- faults ------------------------------------------------------------------------

std::string markerIn(const std::string& text) {
  static const char* kinds[] = {"console", "log", "quiet", "exit", "hang", "unkillable", "compile", "upddistr", "dictfail"};
  size_t p = text.find("BV-FAIL:");
  while (p != std::string::npos) {
    // Skips the 8 characters of the marker. Sixteen more are enough for the longest kind,
    // "unkillable" with 10, and the character after it.
    std::string rest = lower(text.substr(p + 8, 16));
    for (const char* k : kinds) {
      std::string kk = k;
      // The kind must end there or be followed by something other than a letter or digit, so
      // "BV-FAIL:logging" is not taken for "log".
      if (rest.compare(0, kk.size(), kk) == 0 &&
          (rest.size() == kk.size() || !std::isalnum((unsigned char)rest[kk.size()])))
        return kk;
    }
    p = text.find("BV-FAIL:", p + 1);
  }
  return "";
}

[[noreturn]] void hang(bool unkillable) {
  if (unkillable) {
    ::signal(SIGTERM, SIG_IGN);
    // Into the caller's group: out of reach of a kill aimed at its own group.
    ::setpgid(0, ::getpgid(::getppid()));
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(0);
  }
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

// ---- arguments ---------------------------------------------------------------------

struct Args {
  std::map<std::string, std::string> values;  // "-files" -> value
  std::vector<std::string> flags;             // "-compile", ...
  bool has(const std::string& f) const { return std::find(flags.begin(), flags.end(), f) != flags.end(); }
  // A missing key and an empty value look the same to callers, so "-run=" counts as not given.
  std::string get(const std::string& k) const {
    auto it = values.find(k);
    return it == values.end() ? "" : it->second;
  }
};

// An argument with an equals sign is a value, any other a flag. Names are lowered and values keep
// their case: "-Files=/a=b" gives "-files" with "/a=b".
Args parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    size_t eq = s.find('=');
    if (eq == std::string::npos) a.flags.push_back(lower(s));
    else a.values[lower(s.substr(0, eq))] = s.substr(eq + 1);
  }
  return a;
}

struct Env {
  std::string name;
  Section keys;
  std::string sourcepath() const {
    auto it = keys.find("sourcepath");
    return it == keys.end() ? "" : it->second;
  }
  std::string rootpath() const {
    auto it = keys.find("rootpath");
    return it == keys.end() ? "" : it->second;
  }
};

bool loadEnv(const std::string& dir, const std::string& name, Env& env, Out& out) {
  auto ini = readIni(dir + "/appserver.ini");
  auto it = ini.find(upper(trim(name)));
  if (name.empty() || it == ini.end()) {
    out.both("[ERROR] environment " + name + " not found in " + dir + "/appserver.ini");
    return false;
  }
  env.name = it->first;
  env.keys = it->second;
  if (env.sourcepath().empty()) {
    out.both("[ERROR] SourcePath not set for environment " + env.name);
    return false;
  }
  return true;
}

bool openRepo(const Env& env, Repo& repo, Out& out) {
  std::error_code ec;
  // An error here is not reported at once; it shows when an operation tries to write into the
  // folder.
  fs::create_directories(env.sourcepath(), ec);
  repo.path = env.sourcepath() + "/" + kRepoName;
  std::string error;
  if (!repo.load(error)) {
    out.both("[ERROR] " + error);
    return false;
  }
  return true;
}

// ---- operations ---------------------------------------------------------------------

int applyPatch(const Env& env, const std::string& file, Out& out) {
  out.both("[INFO] Apply Patch started: " + file);
  std::string text;
  if (!readFile(file, text)) {
    out.both("[ERROR] cannot read patch file " + file + ": " + std::strerror(errno));
    return 1;
  }
  std::string fault = markerIn(text);
  // These faults, and exit below, act before the repository is opened and leave it unchanged.
  if (fault == "hang" || fault == "unkillable") hang(fault == "unkillable");
  if (fault == "exit") {
    out.log("patch " + file + " aborted the application server");
    return 3;
  }
  auto ls = lines(text);
  if (ls.empty() || ls[0] != kPatchHeader) {
    out.con("[ERROR] " + file + " is not a patch file");
    out.log("invalid patch " + file);
    return 0;
  }
  Repo repo;
  if (!openRepo(env, repo, out)) return 1;
  int applied = 0, kept = 0;
  for (size_t i = 1; i < ls.size(); ++i) {
    // Comments and fault-marker lines carry no object.
    if (ls[i].empty() || ls[i][0] == '#') continue;
    // With a bar in it, such a line is an ordinary object. That is how a patch can bring
    // BV-FAIL:DEFRAG into the repository for defrag to fail on.
    if (ls[i].rfind("BV-FAIL:", 0) == 0 && ls[i].find('|') == std::string::npos) continue;
    auto f = split(ls[i], '|');
    if (f.size() != 4) {
      out.con("[ERROR] patch line " + std::to_string(i + 1) + " is malformed");
      // Leaves before the save, so objects from earlier lines of this patch are not stored either.
      return 0;
    }
    Object o{upper(trim(f[0])), trim(f[1]), "OK", upper(trim(f[2])), trim(f[3])};
    // A text comparison of the stamps: an object of 2024-05-02 10:00:00 is kept against a patch of
    // 2024-05-01 23:00:00. Equal stamps let the patch win.
    if (auto* cur = repo.find(o.name); cur && cur->datetime > o.datetime) {
      out.con("[WARN] " + o.name + " in repository is newer than the patch; kept");
      ++kept;
      continue;
    }
    // Logged before put, which moves the object away and would leave the name empty.
    out.con("[INFO] " + o.name + " applied (" + o.datetime + ")");
    repo.put(std::move(o));
    ++applied;
  }
  if (!repo.save()) {
    out.both("[ERROR] cannot write repository " + repo.path);
    return 1;
  }
  out.log(std::to_string(applied) + " object(s) applied, " + std::to_string(kept) + " kept");
  // The repository is already saved here, so the console, log and quiet faults report a failure,
  // or nothing, although the objects have changed.
  if (fault == "console") out.con("[ERROR] patch " + fs::path(file).filename().string() + " rejected: object signature mismatch");
  if (fault == "log") {
    out.log("FATAL: repository index corrupted while applying " + fs::path(file).filename().string());
    return 0;
  }
  if (fault == "quiet") return 0;
  out.both("Apply Patch finished");
  return 0;
}

int defrag(const Env& env, Out& out) {
  Repo repo;
  if (!openRepo(env, repo, out)) return 1;
  out.log("[INFO] Defrag started: " + repo.path);
  // Checked before sorting and saving, so the failing run leaves the file as it was. The status is
  // still 0; only the log line tells.
  if (repo.find("BV-FAIL:DEFRAG")) {
    out.log("[ERROR] defragmentation failed: object BV-FAIL:DEFRAG cannot be moved");
    return 0;
  }
  std::sort(repo.objects.begin(), repo.objects.end(), [](const Object& a, const Object& b) { return a.name < b.name; });
  if (!repo.save()) {
    out.log("[ERROR] cannot write repository " + repo.path);
    return 1;
  }
  out.log("[INFO] Defrag finished: " + std::to_string(repo.objects.size()) + " object(s)");
  return 0;
}

// Ignores case and looks only at the folder itself, not below it. A folder that cannot be read
// counts as holding nothing.
bool includeExists(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (lower(e.path().filename().string()) == lower(name)) return true;
  return false;
}

// All or nothing: objects gather in memory and are saved only if no source had an error. With
// errors the status is still 0, and the count in the summary line tells.
int compile(const Env& env, const std::string& folder, const std::string& includes, Out& out) {
  Repo repo;
  if (!openRepo(env, repo, out)) return 1;
  std::vector<fs::path> sources;
  std::error_code ec;
  // On an error the iterator becomes the end iterator, so the loop stops and ec, tested after it,
  // tells a failed read from a finished one.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string ext = lower(it->path().extension().string());
    if (it->is_regular_file() && (ext == ".prw" || ext == ".tlpp")) sources.push_back(it->path());
  }
  if (ec) {
    out.both("[ERROR] cannot read " + folder + ": " + ec.message());
    return 1;
  }
  // Directory order is unspecified; sorting gives the same messages and the same repository order
  // on each run.
  std::sort(sources.begin(), sources.end());
  int errors = 0;
  bool quiet = false;
  for (const auto& src : sources) {
    std::string text;
    readFile(src.string(), text);
    std::string fault = markerIn(text);
    if (fault == "hang" || fault == "unkillable") hang(fault == "unkillable");
    if (fault == "exit") {
      out.log("compiler aborted on " + src.filename().string());
      return 3;
    }
    // Remembered across sources, so one quiet marker is enough whichever file holds it.
    quiet = quiet || fault == "quiet";
    std::string name = upper(src.filename().string());
    bool ok = true;
    auto ls = lines(text);
    for (size_t i = 0; i < ls.size(); ++i) {
      std::string l = trim(ls[i]);
      if (lower(l).rfind("#include", 0) == 0) {
        // For #include "protheus.ch" a is 9 and b is 21, which gives the 11 characters between.
        // With a single quote a equals b, the name stays empty and the line is passed over.
        size_t a = l.find_first_of("\"<"), b = l.find_last_of("\">");
        std::string inc = (a != std::string::npos && b > a) ? l.substr(a + 1, b - a - 1) : "";
        // Without -includes every named include file is reported as missing.
        if (!inc.empty() && (includes.empty() || !includeExists(includes, inc))) {
          out.both("[ERROR] " + name + "(" + std::to_string(i + 1) + ") C2090 File not found " + inc);
          ok = false;
        }
      }
      if (fault == "compile" && l.find("BV-FAIL:") != std::string::npos) {
        out.both("[ERROR] " + name + "(" + std::to_string(i + 1) + ") C2001 Syntax error");
        ok = false;
      }
    }
    if (!ok) {
      // Counts sources, not messages: a file with three missing includes adds one.
      ++errors;
      continue;
    }
    // The name is the file name with its extension but without its folder, so equal names in two
    // folders share one entry and the later path wins.
    repo.put({name, stamp(), "OK", "USER", contentHash(text)});
    out.both("[INFO] " + name + " compiled");
  }
  if (quiet) {  // stops without its summary: no error count, no error line
    out.log("Compile stopped.");
    return 0;
  }
  if (errors == 0 && !repo.save()) {
    out.both("[ERROR] cannot write repository " + repo.path);
    return 1;
  }
  out.both("Compile finished. Sources(" + std::to_string(sources.size()) + ") Errors(" + std::to_string(errors) + ")");
  return 0;
}

int genpatch(const Env& env, const std::string& listFile, const std::string& outDir, Out& out) {
  Repo repo;
  if (!openRepo(env, repo, out)) return 1;
  std::string list;
  if (!readFile(listFile, list)) {
    out.log("[ERROR] cannot read object list " + listFile);
    return 1;
  }
  std::string body = std::string(kPatchHeader) + "\n";
  int n = 0;
  for (auto& name : split(list, ';')) {
    std::string nm = upper(trim(name));
    if (nm.empty()) continue;
    auto* o = repo.find(nm);
    if (!o) {
      // One unknown name ends the export before any file is written, again with status 0.
      out.log("[ERROR] object " + nm + " not found in repository");
      return 0;
    }
    // The status is left out, which gives the four fields applyPatch expects.
    body += o->name + "|" + o->datetime + "|" + o->type + "|" + o->hash + "\n";
    ++n;
  }
  if (n == 0) {
    out.log("[ERROR] no objects to export");
    return 0;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  // Environment PROD at 08:00:00 on 9 March 2024 gives prod_20240309_080000.ptm. A second export
  // within the same second replaces the first.
  std::string file = outDir + "/" + lower(env.name) + "_" + stamp("%Y%m%d_%H%M%S") + ".ptm";
  if (!writeFile(file, body)) {
    out.log("[ERROR] cannot write " + file);
    return 1;
  }
  out.log("[INFO] patch generated: " + file + " (" + std::to_string(n) + " object(s))");
  return 0;
}

int inspect(const Env& env, const std::string& outDir, const std::string& reportDir, Out& out) {
  // Tested ahead of openRepo, which would create the source folder and read the repository.
  if (fs::exists(env.sourcepath() + "/BV-IN-USE")) {
    out.both("COMPILEERROR-300 environment " + env.name + " is in use by another process");
    return 1;
  }
  Repo repo;
  if (!openRepo(env, repo, out)) return 1;
  // -outputdir wins when both folders are given.
  std::string dir = !outDir.empty() ? outDir : reportDir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string text = "#Generated|" + stamp() + "\n#Environment|" + env.name +
                     "\n#Start Content Inspector\nObjectName|DateTime|Status|RpoType\n";
  for (const auto& o : repo.objects) text += o.name + "|" + o.datetime + "|" + o.status + "|" + o.type + "\n";
  text += "#End of Content Inspector\n";
  if (!writeFile(dir + "/inspector_objects.txt", text)) {
    out.both("[ERROR] cannot write " + dir + "/inspector_objects.txt");
    return 1;
  }
  out.both("[INFO] inspector: " + std::to_string(repo.objects.size()) + " object(s)");
  return 0;
}

// What UPDDISTR itself would refuse in its parameter file: it needs the user
// and password keys. The file's mode goes to the console (never its content).
std::string checkUpddistrParam(const std::string& path, const std::string& text, Out& out) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    out.con(std::string("[INFO] parameter file mode ") + mode);
  }
  // Looks for the quoted key names as plain text, without parsing the JSON. All three are
  // required, and the first one lacking is named; an empty result means none is.
  for (const char* key : {"\"user\"", "\"password\"", "\"empresas\""})
    if (text.find(key) == std::string::npos) return std::string("upddistr_param.json lacks ") + key;
  return "";
}

std::string dictFailResult(const Env& env) {
  return "{\n  \"result\": \"error: dictionary table SX3 locked by another process\",\n  \"environment\": \"" + env.name +
         "\"\n}\n";
}

int upddistr(const Env& env, Out& out) {
  std::string load = env.rootpath() + "/systemload";
  // Returns 1 so that callers can return its result directly. It does not touch Result.json, so
  // one from an earlier run stays in place.
  auto threadError = [&](const std::string& why) {
    out.con("THREAD ERROR ([" + std::to_string(::getpid()) + "], UPDDISTR, " + env.name + ")");
    out.con(why);
    out.log("UPDDISTR aborted");
    return 1;
  };
  if (env.rootpath().empty()) return threadError("RootPath not set for environment " + env.name);
  std::string param;
  if (!readFile(load + "/upddistr_param.json", param)) return threadError("upddistr_param.json not found in " + load);
  if (auto why = checkUpddistrParam(load + "/upddistr_param.json", param, out); !why.empty()) return threadError(why);
  std::vector<std::string> files;
  std::error_code ec;
  bool exitFault = false, resultFault = false;
  for (const auto& e : fs::directory_iterator(load, ec)) {
    std::string n = e.path().filename().string();
    // The parameter file and an earlier result lie in the same folder and must not be listed as
    // dictionary files.
    if (!e.is_regular_file() || lower(n) == "upddistr_param.json" || lower(n) == "result.json") continue;
    std::string text;
    readFile(e.path().string(), text);
    std::string fault = markerIn(text);
    if (fault == "upddistr") return threadError("Invalid dictionary file " + n + ": unexpected end of record");
    if (fault == "hang" || fault == "unkillable") hang(fault == "unkillable");
    // Only noted here, like dictfail below, so the remaining files are still processed and
    // Result.json is written before the fault shows.
    if (fault == "exit") exitFault = true;
    if (fault == "dictfail") resultFault = true;
    files.push_back(n);
    out.con("[INFO] dictionary file " + n + " processed");
  }
  std::sort(files.begin(), files.end());
  std::string list;
  for (const auto& f : files) list += (list.empty() ? "\"" : ", \"") + f + "\"";
  std::string result = "{\n  \"result\": \"success\",\n  \"environment\": \"" + env.name + "\",\n  \"files\": [" + list +
                       "],\n  \"finished\": \"" + stamp() + "\"\n}\n";
  // The run still logs "UPDDISTR finished", so only the "result" value gives the failure away.
  if (resultFault) result = dictFailResult(env);
  if (!writeFile(load + "/Result.json", result)) return threadError("cannot write Result.json");
  out.log("UPDDISTR finished");
  return exitFault ? 3 : 0;
}

int serviceMode(const char* argv0) {
  std::string prog = fs::path(argv0).filename().string();
  auto note = [&](const std::string& what) {
    // Opened anew for each note, in the working folder. If that fails the note is dropped and the
    // service runs on.
    if (std::FILE* f = std::fopen("console.log", "a")) {
      std::fprintf(f, "%s %s %s\n", stamp().c_str(), prog.c_str(), what.c_str());
      std::fclose(f);
    }
  };
  // The signals are blocked so that they wait for sigwait; otherwise their default action would
  // end the process before it could note that it stopped.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  // Written after the signals are blocked, so a caller that sees this line can stop the service
  // and still get the closing note.
  note("started (pid " + std::to_string(::getpid()) + ")");
  int sig = 0;
  ::sigwait(&set, &sig);
  note("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parseArgs(argc, argv);
  bool run = !a.get("-run").empty();
  // The other operations are chosen only along with -compile: -applypatch on its own starts the
  // service.
  if (!a.has("-compile") && !run) return serviceMode(argv[0]);

  Out out;
  std::string console = a.get("-consolefile");
  if (!console.empty()) {
    out.console = std::fopen(console.c_str(), "a");
    if (!out.console) {
      // Printed directly, since there is no console file to copy the message to.
      std::printf("[ERROR] cannot open console file %s: %s\n", console.c_str(), std::strerror(errno));
      return 1;
    }
  }
  out.con("Application Server stand-in - build 1.0 - pid " + std::to_string(::getpid()));
  Env env;
  if (!loadEnv(selfDir(argv[0]), a.get("-env"), env, out)) return 1;

  if (run) {
    if (upper(a.get("-run")) != "UPDDISTR") {
      out.both("[ERROR] unknown program " + a.get("-run"));
      return 1;
    }
    return upddistr(env, out);
  }
  if (a.has("-applypatch")) {
    std::string files = a.get("-files");
    if (files.empty()) {
      out.both("[ERROR] -files= is required");
      return 1;
    }
    int rc = 0;
    // Later patches run even when one fails, and the highest status is returned: 0, 3 and 1 give
    // 3.
    for (auto& f : split(files, ',')) rc = std::max(rc, applyPatch(env, trim(f), out));
    return rc;
  }
  if (a.has("-defragrpo")) return defrag(env, out);
  if (a.has("-genpatch")) {
    if (lower(a.get("-patchtype")) != "ptm") {
      out.log("[ERROR] unsupported patch type " + a.get("-patchtype"));
      return 1;
    }
    return genpatch(env, a.get("-files"), a.get("-outgenpatch"), out);
  }
  if (a.has("-inspectorobjects")) return inspect(env, a.get("-outputdir"), a.get("-outreport"), out);
  // Comes after -applypatch and -genpatch because they use -files too; here it names the folder of
  // sources.
  if (!a.get("-files").empty()) return compile(env, a.get("-files"), a.get("-includes"), out);
  out.both("[ERROR] nothing to do: unknown arguments");
  return 1;
}
