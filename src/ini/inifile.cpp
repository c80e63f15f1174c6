/*
 * Holds an INI file as a list of line nodes and answers lookups, edits and writes on it. Parsing
 * cuts the text into views over the stored bytes, adds a node per line to the order list and
 * indexes the first line of a key in its section's table. Edits put new text in the arena and keep
 * the list and the tables in step. Output walks the order list, copying raw text for untouched
 * lines and rebuilding those marked dirty. Saving either replaces the file directly or stages a
 * file beside it, to be committed later by rename.
 */
#include "ini/inifile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "ini/fsio.hpp"
#include "ini/unicase.hpp"

namespace bv::ini {
namespace {

// A sid stays valid for the life of the document because secs only grows: a removed section keeps
// its slot and merely stops being indexed.
struct Node {
  Line line;
  uint32_t sid = 0;  // section id: position in Impl::secs
};

// Owns the bytes that line views point at. Blocks never move.
class Arena {
 public:
  // Hands out bytes from the current block by moving a pointer, with no alignment, so it suits
  // character data only. When the block is short, a request of 5000 bytes (over 16384 / 4) gets
  // its own block and the current one stays in use; a request of 100 starts a new 16384-byte
  // block.
  char* alloc(size_t n) {
    if (n > left_) {
      size_t size = n > kBlock / 4 ? n : kBlock;
      blocks_.emplace_back(new char[size]);
      if (size == n) return blocks_.back().get();  // dedicated block, keep current one
      cur_ = blocks_.back().get();
      left_ = size;
    }
    char* p = cur_;
    cur_ += n;
    left_ -= n;
    return p;
  }
  // An empty input gives a view with a null pointer, so code that copies from a saved view tests
  // for emptiness before memcpy.
  std::string_view save(std::string_view s) {
    if (s.empty()) return {};
    char* p = alloc(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }
  void adopt(std::unique_ptr<char[]> block) { blocks_.push_back(std::move(block)); }

 private:
  static constexpr size_t kBlock = 16384;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
};

// Nodes live in chunks that never move, so the index can point at them.
class NodePool {
 public:
  // used_ and cap_ describe the newest chunk alone, so adding a chunk leaves the free places of
  // the previous one unused.
  void reserve(size_t n) {
    if (n > cap_ - used_) addChunk(n);
  }
  Node* make() {
    // The next chunk is as large as the full one, but at least 64 nodes: 116 is followed by 116,
    // 16 by 64.
    if (used_ == cap_) addChunk(cap_ < 64 ? 64 : cap_);
    return new (chunks_.back().get() + used_++) Node();
  }

 private:
  // Chunks are released as raw memory without running destructors, so Node must not gain a member
  // that owns anything.
  static_assert(std::is_trivially_destructible_v<Node>);
  struct Free {
    void operator()(Node* p) const { ::operator delete(p); }
  };
  void addChunk(size_t n) {
    chunks_.emplace_back(static_cast<Node*>(::operator new(n * sizeof(Node))));
    cap_ = n;
    used_ = 0;
  }
  std::vector<std::unique_ptr<Node, Free>> chunks_;
  size_t used_ = 0, cap_ = 0;
};

// Open-addressing map from lower-case key to the indexed line of one
// section. The key text is the line's own Key, so slots hold no strings; one
// table per section keeps lookups during a parse within a few cache lines.
class KeyTable {
 public:
  // Probing ends at the first empty slot. insertIfAbsent keeps a quarter of the slots empty, so
  // the loop cannot run forever; tombstones are stepped over because the key may lie behind them.
  Node* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    uint32_t h = hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.node == nullptr) return nullptr;
      if (s.node != tomb() && s.hash == h && s.node->line.Key == key) return s.node;
    }
  }
  // Indexes n under its key unless the key is indexed already.
  bool insertIfAbsent(Node* n) {
    // Tombstones count towards the limit, since they lengthen probes too. With 16 slots the
    // twelfth used slot still fits (48 > 48 is false), and the next insert grows the table first.
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    std::string_view key = n->line.Key;
    uint32_t h = hash(key);
    size_t mask = slots_.size() - 1;
    Slot* freeSlot = nullptr;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.node == nullptr) {
        // A tombstone seen earlier is reused, but not before the probe has reached an empty slot
        // and so proved the key absent. It was already counted in used_, so the count rises only
        // for a fresh slot.
        if (!freeSlot) {
          freeSlot = &s;
          ++used_;
        }
        break;
      }
      if (s.node == tomb()) {
        if (!freeSlot) freeSlot = &s;
        continue;
      }
      if (s.hash == h && s.node->line.Key == key) return false;
    }
    *freeSlot = Slot{n, h};
    ++live_;
    return true;
  }
  void erase(std::string_view key) {
    if (slots_.empty()) return;
    uint32_t h = hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.node == nullptr) return;
      if (s.node != tomb() && s.hash == h && s.node->line.Key == key) {
        // Emptying the slot instead would cut the probe chain and hide keys that were placed
        // further along it.
        s.node = tomb();
        --live_;
        return;
      }
    }
  }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = live_ = 0;
  }

 private:
  struct Slot {
    Node* node = nullptr;
    uint32_t hash = 0;
  };
  // A marker compared by address; its line is never read as a key, because the comparisons test
  // for it first.
  static Node* tomb() {
    static Node t;
    return &t;
  }
  // Takes eight bytes at a time and pads the rest with zeros. The size goes into the starting
  // value so that keys differing only in trailing zero bytes do not start out alike.
  static uint32_t hash(std::string_view key) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, key.data() + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    }
    uint64_t tail = 0;
    if (i < key.size()) std::memcpy(&tail, key.data() + i, key.size() - i);
    h = (h ^ tail) * 0xff51afd7ed558ccdULL;
    h ^= h >> 29;
    return uint32_t(h);
  }
  // Rehashes without tombstones, at a load of at most one half.
  void grow() {
    // With 12 live keys in 16 slots, 13 * 2 = 26 passes 16 and the table doubles to 32. With 7
    // live keys and many tombstones, 16 is not above 16, so the size stays and only the tombstones
    // go.
    size_t cap = slots_.empty() ? 16 : slots_.size();
    while ((live_ + 1) * 2 > cap) cap *= 2;
    std::vector<Slot> old(cap);
    old.swap(slots_);
    used_ = live_ = 0;
    size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.node || s.node == tomb()) continue;
      // The stored hash saves reading the key text again, and no equality test is needed because
      // the old table held distinct keys.
      size_t i = s.hash & mask;
      while (slots_[i].node) i = (i + 1) & mask;
      slots_[i] = s;
      ++used_;
      ++live_;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;  // live slots and tombstones
  size_t live_ = 0;
};

struct SecInfo {
  std::string_view name;
  bool indexed = false;  // the section has an index entry
  KeyTable keys;
};

std::string notFound(std::string_view name) { return "section " + Quote(name) + " not found"; }

// The key as written: Raw up to the first '=', trailing blanks removed.
std::string_view originalKey(std::string_view raw) {
  return TrimBlanksRight(raw.substr(0, raw.find('=')));
}

void defaultSleep(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

void wait(const Sleeper& sleep, std::chrono::milliseconds d) {
  if (sleep)
    sleep(d);
  else
    defaultSleep(d);
}

}  // namespace

// The order list is the document; the section list and key tables are an index over it. An edit
// must update both, and text a node refers to has to live in source or in the arena.
struct File::Impl {
  std::unique_ptr<std::string> source;  // the bytes read; never resized
  Arena arena;
  NodePool pool;
  std::vector<Node*> order;
  std::vector<SecInfo> secs;
  std::unordered_map<std::string_view, uint32_t> secByName;
  // Folded section names, rebuilt after sections come or go.
  mutable std::unordered_map<std::string, uint32_t> foldIdx;
  // resolve is const yet may rebuild the folded names, so threads that share one File need a lock
  // around reads as well.
  mutable bool foldValid = false;

  // Slot 0 stands for the lines before the first header. It is not indexed until a key appears
  // there or a header with an empty name is met.
  Impl() {
    secs.emplace_back().name = std::string_view{};
    secByName.emplace(std::string_view{}, 0);
  }

  // name must point at stable storage unless copy is set.
  uint32_t intern(std::string_view name, bool copy) {
    // A repeated header gets the sid of the first one, so all blocks with that exact name share
    // one key table.
    auto it = secByName.find(name);
    if (it != secByName.end()) return it->second;
    if (copy) name = arena.save(name);
    uint32_t sid = uint32_t(secs.size());
    secs.emplace_back().name = name;
    secByName.emplace(name, sid);
    return sid;
  }

  // An exact match wins; otherwise the first indexed section, in order of
  // appearance, whose name folds to the same text.
  std::optional<uint32_t> resolve(std::string_view name) const {
    // Removed sections remain in secByName, hence the check of indexed. If a document has Env and
    // then ENV, looking up ENV finds the second by exact name, while env folds and finds the
    // first.
    auto it = secByName.find(name);
    if (it != secByName.end() && secs[it->second].indexed) return it->second;
    if (!foldValid) {
      foldIdx.clear();
      for (uint32_t i = 0; i < secs.size(); ++i)
        if (secs[i].indexed) foldIdx.emplace(FoldCase(secs[i].name), i);
      foldValid = true;
    }
    auto f = foldIdx.find(FoldCase(name));
    if (f == foldIdx.end()) return std::nullopt;
    return f->second;
  }

  // Returns the argument itself when it is already lower-case, so the key passed in must point at
  // storage that lasts as long as the document. Otherwise the result is written to the arena;
  // ToLower is called just for keys with non-ASCII bytes.
  std::string_view lowerKey(std::string_view key) {
    bool ascii = true, lower = true;
    for (char c : key) {
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      if (c >= 'A' && c <= 'Z') lower = false;
    }
    if (ascii) {
      if (lower) return key;
      char* p = arena.alloc(key.size());
      for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        p[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
      }
      return {p, key.size()};
    }
    if (IsLower(key)) return key;
    return arena.save(ToLower(key));
  }

  // Neither raw nor the section name is copied, so raw must already be in source, in the arena, or
  // empty. The caller still has to place the node in order.
  Node* newNode(LineKind kind, std::string_view raw, uint32_t sid) {
    Node& n = *pool.make();
    n.line.Kind = kind;
    n.line.Raw = raw;
    n.line.Section = secs[sid].name;
    n.sid = sid;
    return &n;
  }

  // Builds the line in one arena block and slices it: Port and 80 become Raw "Port=80", Value "80"
  // and Key "port". Slicing from the block, not from the caller's arguments, keeps the views
  // valid. Dirty stays false, so Raw is written as it is.
  Node* newKeyNode(uint32_t sid, std::string_view key, std::string_view value) {
    char* p = arena.alloc(key.size() + 1 + value.size());
    std::memcpy(p, key.data(), key.size());
    p[key.size()] = '=';
    if (!value.empty()) std::memcpy(p + key.size() + 1, value.data(), value.size());
    std::string_view raw(p, key.size() + 1 + value.size());
    Node* n = newNode(LineKind::Key, raw, sid);
    n->line.Key = lowerKey(raw.substr(0, key.size()));
    n->line.Value = raw.substr(key.size() + 1);
    return n;
  }

  // Gives nothing for a section that has lines but no header, as with keys at the top of the
  // document.
  std::optional<size_t> firstHeader(uint32_t sid) const {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i]->line.Kind == LineKind::Section && order[i]->sid == sid) return i;
    return std::nullopt;
  }

  // One past the last line of the block that starts at header position h.
  size_t blockEnd(size_t h) const {
    // A repeated header of the same section does not end the block. For [A], x=1, [A], y=2, [B]
    // the block that starts at 0 ends at 4.
    uint32_t sid = order[h]->sid;
    size_t j = h + 1;
    while (j < order.size() && !(order[j]->line.Kind == LineKind::Section && order[j]->sid != sid)) ++j;
    return j;
  }

  // An inserted blank line belongs to the section of the line above it, or to slot 0 at the very
  // top.
  uint32_t sidBefore(size_t pos) const { return pos == 0 ? 0 : order[pos - 1]->sid; }

  // Compares node addresses, not key text, so it finds that exact line among repeated keys. It
  // scans the whole list, and the list's size means not found.
  size_t positionOf(const Node* n) const {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == n) return i;
    return order.size();
  }

  // Adds two lines, a blank one and then the header, so the blank one counts as the end of the
  // section above. A name that was removed earlier gets its old slot back, and the fold cache is
  // dropped because the set of indexed sections changed.
  void insertSection(std::string_view name, size_t pos) {
    uint32_t sid = intern(name, true);
    secs[sid].indexed = true;
    foldValid = false;
    char* p = arena.alloc(name.size() + 2);
    p[0] = '[';
    if (!name.empty()) std::memcpy(p + 1, name.data(), name.size());
    p[name.size() + 1] = ']';
    Node* blank = newNode(LineKind::Blank, {}, sidBefore(pos));
    Node* header = newNode(LineKind::Section, std::string_view(p, name.size() + 2), sid);
    Node* both[] = {blank, header};
    order.insert(order.begin() + std::ptrdiff_t(pos), std::begin(both), std::end(both));
  }

  void insertAt(size_t pos, Node* n) { order.insert(order.begin() + std::ptrdiff_t(pos), n); }

  // Must match render byte for byte, since Bytes sizes its buffer from this and render does no
  // bounds check. Raw "Port = 80" with new value 8080 counts 4 + 1 + 4 + 1 = 10 for "Port=8080"
  // and its newline.
  size_t renderedSize() const {
    size_t total = 0;
    for (const Node* n : order) {
      const Line& l = n->line;
      total += (l.Dirty ? originalKey(l.Raw).size() + 1 + l.Value.size() : l.Raw.size()) + 1;
    }
    return total;
  }

  // Renders one line at out; returns the position after it.
  static char* render(const Line& l, char* out) {
    if (l.Dirty) {
      // The key's spelling comes from Raw, because Key holds the lower-case form; blanks around
      // the '=' are not kept on a changed line.
      std::string_view k = originalKey(l.Raw);
      std::memcpy(out, k.data(), k.size());
      out += k.size();
      *out++ = '=';
      if (!l.Value.empty()) std::memcpy(out, l.Value.data(), l.Value.size());
      out += l.Value.size();
    } else if (!l.Raw.empty()) {
      std::memcpy(out, l.Raw.data(), l.Raw.size());
      out += l.Raw.size();
    }
    *out++ = '\n';
    return out;
  }
};

// These members are defined here because unique_ptr needs the complete Impl to destroy it. A File
// that was moved from has no Impl, so it may only be assigned to or destroyed.
File::File() : p_(std::make_unique<Impl>()) {}
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

namespace {

// Parses src, which the document keeps: line views point into it.
Status parseOwned(std::unique_ptr<std::string> src, File::Impl& d) {
  // The view is taken before the move and stays valid because only the pointer moves, not the
  // string object. A short string keeps its characters inside that object, so moving the string
  // itself would break the views.
  std::string_view text = *src;
  d.source = std::move(src);
  // The UTF-8 byte order mark is dropped, otherwise it would become part of the first key or
  // header. It is not written back.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  // Sized for typical INI lines; both grow when the guess is short.
  size_t guess = text.size() / 32 + 16;
  d.order.reserve(guess);
  d.pool.reserve(guess);

  uint32_t sid = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  size_t lineNo = 0;
  while (p < end) {
    ++lineNo;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* le = nl ? nl : end;
    // Measured without the newline but before trimming: 65535 bytes pass, 65536 fail. Nodes made
    // for earlier lines stay in the document.
    if (size_t(le - p) >= kLineBuffer)
      return bv::err("line " + std::to_string(lineNo) + ": line too long");
    // Carriage returns go from the end and blanks from the start, while trailing blanks stay in
    // Raw. A line holding nothing else becomes Blank.
    const char* e = le;
    while (e > p && e[-1] == '\r') --e;
    const char* s = p;
    while (s < e && (*s == ' ' || *s == '\t')) ++s;
    std::string_view raw(s, size_t(e - s));
    p = nl ? nl + 1 : end;

    if (raw.empty()) {
      d.order.push_back(d.newNode(LineKind::Blank, raw, sid));
      continue;
    }
    char c = raw[0];
    if (c == '#' || c == ';') {
      d.order.push_back(d.newNode(LineKind::Comment, raw, sid));
      continue;
    }
    if (c == '[') {
      // The name runs to the first ']' and is not trimmed; text after it survives in Raw. Without
      // a ']' the line is kept as Other and the current section goes on.
      size_t close = raw.find(']');
      if (close == std::string_view::npos) {
        d.order.push_back(d.newNode(LineKind::Other, raw, sid));
        continue;
      }
      sid = d.intern(raw.substr(1, close - 1), false);
      d.secs[sid].indexed = true;
      d.order.push_back(d.newNode(LineKind::Section, raw, sid));
      continue;
    }
    // Only the first '=' splits, so "a = b=c" gives key a and value "b=c". Trailing blanks remain
    // part of the value, and a line without '=' is kept as Other.
    const char* eq = static_cast<const char*>(std::memchr(raw.data(), '=', raw.size()));
    if (!eq) {
      d.order.push_back(d.newNode(LineKind::Other, raw, sid));
      continue;
    }
    size_t eqPos = size_t(eq - raw.data());
    Node* n = d.newNode(LineKind::Key, raw, sid);
    n->line.Key = d.lowerKey(TrimBlanksRight(raw.substr(0, eqPos)));
    n->line.Value = TrimBlanksLeft(raw.substr(eqPos + 1));
    d.secs[sid].indexed = true;
    // The first of several equal keys in a section is the one lookups see; later ones stay as
    // lines in order and are written back.
    d.secs[sid].keys.insertIfAbsent(n);
    d.order.push_back(n);
  }
  return {};
}

}  // namespace

// The old document is dropped before parsing begins, so Line references taken from out earlier are
// invalid even when the parse fails.
Status ParseBytesInto(std::string_view data, File& out) {
  out.p_ = std::make_unique<File::Impl>();
  return parseOwned(std::make_unique<std::string>(data), *out.p_);
}

Result<File> ParseBytes(std::string_view data) {
  File f;
  if (auto st = ParseBytesInto(data, f); !st) return st.error();
  return f;
}

Result<File> Parse(const std::string& path) {
  auto data = fsio::ReadAll(path);
  if (!data) return data.error();
  File f;
  if (auto st = parseOwned(std::make_unique<std::string>(std::move(*data)), *f.p_); !st)
    return st.error();
  return f;
}

// ---- queries ----------------------------------------------------------------

std::optional<std::string> File::Get(std::string_view section, std::string_view key) const {
  auto sid = p_->resolve(section);
  if (!sid) return std::nullopt;
  std::string lk = ToLower(key);
  const Node* n = p_->secs[*sid].keys.find(lk);
  if (!n) return std::nullopt;
  return std::string(n->line.Value);
}

bool File::HasOption(std::string_view section, std::string_view key) const {
  return Get(section, key).has_value();
}

bool File::SectionExists(std::string_view section) const { return p_->resolve(section).has_value(); }

// Walks header lines, so keys above the first header do not produce an entry, although
// SectionExists accepts the empty name then.
std::vector<std::string> File::Sections() const {
  std::vector<std::string> out;
  std::vector<bool> seen(p_->secs.size());
  for (const Node* n : p_->order) {
    if (n->line.Kind != LineKind::Section || seen[n->sid]) continue;
    seen[n->sid] = true;
    out.emplace_back(n->line.Section);
  }
  return out;
}

// Matching by sid gathers keys from all blocks of a repeated section, in document order and
// without repeats. The views in seen stay valid because they point at document storage, not at
// out.
std::vector<std::string> File::Keys(std::string_view section) const {
  std::vector<std::string> out;
  auto sid = p_->resolve(section);
  if (!sid) return out;
  std::unordered_set<std::string_view> seen;
  for (const Node* n : p_->order)
    if (n->sid == *sid && n->line.Kind == LineKind::Key && seen.insert(n->line.Key).second)
      out.emplace_back(n->line.Key);
  return out;
}

// For a repeated key, the spelling and value come from its first line in document order.
std::vector<KeyPair> File::KeysWithOriginalCase(std::string_view section) const {
  std::vector<KeyPair> out;
  auto sid = p_->resolve(section);
  if (!sid) return out;
  std::unordered_set<std::string_view> seen;
  for (const Node* n : p_->order) {
    if (n->sid != *sid || n->line.Kind != LineKind::Key || !seen.insert(n->line.Key).second) continue;
    out.push_back(KeyPair{std::string(originalKey(n->line.Raw)), std::string(n->line.Key),
                          std::string(n->line.Value)});
  }
  return out;
}

// Unlike Keys, this keeps repeated keys and also lines that have no '='.
std::vector<std::string> File::SectionContentLines(std::string_view section) const {
  std::vector<std::string> out;
  auto sid = p_->resolve(section);
  if (!sid) return out;
  for (const Node* n : p_->order)
    if (n->sid == *sid && (n->line.Kind == LineKind::Key || n->line.Kind == LineKind::Other))
      out.emplace_back(n->line.Raw);
  return out;
}

// A key is reported when its count reaches exactly 2, so one that occurs five times is still
// listed once. Counting goes by sid, so blocks under the same exact name are counted together.
std::map<std::string, std::vector<std::string>> File::DuplicateKeys() const {
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::unordered_map<std::string_view, int>> counts(p_->secs.size());
  for (const Node* n : p_->order) {
    if (n->line.Kind != LineKind::Key) continue;
    if (++counts[n->sid][n->line.Key] == 2)
      out[std::string(n->line.Section)].emplace_back(n->line.Key);
  }
  return out;
}

size_t File::LineCount() const { return p_->order.size(); }
// An index past the end throws std::out_of_range.
const Line& File::LineAt(size_t i) const { return p_->order.at(i)->line; }

// ---- changes ----------------------------------------------------------------

bool File::Set(std::string_view section, std::string_view key, std::string_view value) {
  auto sid = p_->resolve(section);
  if (!sid) return false;
  Node* n = p_->secs[*sid].keys.find(ToLower(key));
  if (!n) return false;
  n->line.Value = p_->arena.save(value);
  n->line.Dirty = true;
  return true;
}

Status File::AddSection(std::string_view name) {
  // The check folds case, so adding ENV is refused when Env exists.
  if (SectionExists(name)) return bv::err("section " + Quote(name) + " already exists");
  p_->insertSection(name, p_->order.size());
  return {};
}

Status File::AddSectionBefore(std::string_view name, std::string_view before) {
  if (SectionExists(name)) return bv::err("section " + Quote(name) + " already exists");
  // Without a matching header pos stays at the end, so the new section is appended instead of
  // failing.
  size_t pos = p_->order.size();
  for (size_t i = 0; i < p_->order.size(); ++i) {
    const Line& l = p_->order[i]->line;
    if (l.Kind == LineKind::Section && EqualFold(l.Section, before)) {
      pos = i;
      break;
    }
  }
  p_->insertSection(name, pos);
  return {};
}

Status File::AddKeyValue(std::string_view section, std::string_view key, std::string_view value) {
  auto sid = p_->resolve(section);
  if (!sid) return bv::err(notFound(section));
  Node* n = p_->newKeyNode(*sid, key, value);
  auto h = p_->firstHeader(*sid);
  size_t pos = p_->order.size();
  if (h) {
    size_t end = p_->blockEnd(*h);
    pos = *h + 1;
    // The new line goes after the last key or Other line, so blanks and comments that close the
    // block stay below it. For [A], x=1, blank, [B] it lands at position 2; in an empty section it
    // comes right under the header.
    for (size_t j = *h + 1; j < end; ++j) {
      LineKind k = p_->order[j]->line.Kind;
      if (k == LineKind::Key || k == LineKind::Other) pos = j + 1;
    }
  }
  p_->insertAt(pos, n);
  // If the key is already indexed, the new line is added but lookups still return the earlier one;
  // Set is the way to replace a value.
  p_->secs[*sid].keys.insertIfAbsent(n);
  return {};
}

Status File::AddKeyValueAfter(std::string_view section, std::string_view afterKey,
                              std::string_view key, std::string_view value) {
  auto sid = p_->resolve(section);
  if (!sid) return bv::err(notFound(section));
  const Node* after = p_->secs[*sid].keys.find(ToLower(afterKey));
  if (!after) return AddKeyValue(section, key, value);
  Node* n = p_->newKeyNode(*sid, key, value);
  p_->insertAt(p_->positionOf(after) + 1, n);
  p_->secs[*sid].keys.insertIfAbsent(n);
  return {};
}

Status File::AppendBlankLine(std::string_view section) {
  auto sid = p_->resolve(section);
  if (!sid) return bv::err(notFound(section));
  auto h = p_->firstHeader(*sid);
  size_t pos = h ? p_->blockEnd(*h) : p_->order.size();
  p_->insertAt(pos, p_->newNode(LineKind::Blank, {}, h ? *sid : p_->sidBefore(pos)));
  return {};
}

bool File::RemoveSection(std::string_view name) {
  auto sid = p_->resolve(name);
  if (!sid) return false;
  // Compacts the list in place and drops each block of the section, comments and blank lines
  // included. Lines above the first header stay because the flag starts false.
  bool inBlock = false;
  auto& order = p_->order;
  size_t w = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i]->line.Kind == LineKind::Section) inBlock = order[i]->sid == *sid;
    if (!inBlock) order[w++] = order[i];
  }
  order.resize(w);
  // The slot must remain, since the sids of other nodes are positions in secs. Its keys are
  // cleared so that a section added again under this name does not find the removed lines.
  p_->secs[*sid].indexed = false;
  p_->foldValid = false;
  p_->secs[*sid].keys.clear();
  return true;
}

bool File::RemoveKey(std::string_view section, std::string_view key) {
  auto sid = p_->resolve(section);
  if (!sid) return false;
  std::string lk = ToLower(key);
  Node* n = p_->secs[*sid].keys.find(lk);
  if (!n) return false;
  p_->secs[*sid].keys.erase(lk);
  size_t pos = p_->positionOf(n);
  if (pos < p_->order.size()) p_->order.erase(p_->order.begin() + std::ptrdiff_t(pos));
  return true;
}

// ---- output -----------------------------------------------------------------

std::string File::Bytes() const {
  std::string out;
  out.resize(p_->renderedSize());
  char* w = out.data();
  for (const Node* n : p_->order) w = Impl::render(n->line, w);
  return out;
}

// Passes on whole lines in pieces of at least 64 KiB, the last one possibly smaller. When the
// writer fails, earlier pieces have already been delivered; an empty document never calls it.
Status File::WriteTo(const Writer& writer) const {
  constexpr size_t kChunk = 1 << 16;
  std::string buf;
  buf.reserve(kChunk);
  for (const Node* n : p_->order) {
    const Line& l = n->line;
    if (l.Dirty) {
      buf.append(originalKey(l.Raw)).push_back('=');
      buf.append(l.Value);
    } else {
      buf.append(l.Raw);
    }
    buf.push_back('\n');
    if (buf.size() >= kChunk) {
      if (auto st = writer(buf); !st) return st;
      buf.clear();
    }
  }
  if (!buf.empty()) return writer(buf);
  return {};
}

Status File::WriteTo(std::ostream& os) const {
  return WriteTo([&os](std::string_view chunk) -> Status {
    os.write(chunk.data(), std::streamsize(chunk.size()));
    if (!os) return bv::err("write: stream error");
    return {};
  });
}

namespace {

// Steps shared by WriteFile and Stage: read the current content and keep a
// durable ".bkp" copy of it when it is not empty.
Result<std::string> backupCurrent(const std::string& path) {
  auto cur = fsio::ReadAll(path);
  if (!cur) {
    // A missing file counts as empty content. Any other read error stops the save, because there
    // would be nothing to put back if the write failed.
    if (cur.error().code != ENOENT) return bv::err("read for backup: " + cur.message());
    return std::string();
  }
  if (!cur->empty()) {
    if (auto st = SyncWriteFile(path + ".bkp", *cur, files::ownerOf(path)); !st)
      return bv::err("write backup: " + st.message());
  }
  return std::move(*cur);
}

}  // namespace

// Makes retries + 1 attempts and waits after each failed one, the last included. With 1000 retries
// and a delay of one second, a write that keeps failing holds the caller for at least 1001
// seconds.
Status File::WriteFile(const std::string& path, int retries, std::chrono::milliseconds delay,
                       const Sleeper& sleep) const {
  auto prev = backupCurrent(path);
  if (!prev) return prev.error();
  Status last;
  for (int attempt = 0; attempt <= retries; ++attempt) {
    last = SyncWriteFile(path, Bytes());
    if (last) return {};
    wait(sleep, delay);
  }
  // Puts the earlier content back as a last effort. Its result is ignored so that the caller gets
  // the error of the real write.
  if (!prev->empty()) (void)SyncWriteFile(path, *prev);
  return bv::err("WriteFile failed after " + std::to_string(retries) + " retries: " +
                 last.message());
}

Result<StagedWrite> File::Stage(const std::string& path, int retries,
                                std::chrono::milliseconds delay, const Sleeper& sleep) const {
  auto prev = backupCurrent(path);
  if (!prev) return prev.error();
  std::string bytes = Bytes();
  // The stage file sits in the same folder as its target, so the later rename does not cross file
  // systems.
  std::string stage = path + ".stage";
  Status last;
  for (int attempt = 0; attempt <= retries; ++attempt) {
    files::ReplaceOptions o;
    // Owner details are taken from the target, since the stage file will take its place on commit.
    o.like = files::ownerOf(path);
    last = files::replaceFile(stage, bytes, o);
    if (last) return StagedWrite{stage, path};
    wait(sleep, delay);
  }
  ::unlink(stage.c_str());
  return bv::err("Stage failed after " + std::to_string(retries) + " retries: " + last.message());
}

Status SyncWriteFile(const std::string& path, std::string_view bytes, std::optional<files::Owner> like) {
  files::ReplaceOptions o;
  o.like = like;
  return files::replaceFile(path, bytes, o);
}

// Renames in list order and stops at the first file that uses up its attempts; files before it are
// already in place by then, so callers must expect a partly committed batch.
Status CommitStaged(const std::vector<StagedWrite>& writes, int retries,
                    std::chrono::milliseconds delay, const Sleeper& sleep) {
  for (const StagedWrite& w : writes) {
    Status last;
    for (int attempt = 0; attempt <= retries; ++attempt) {
      if (::rename(w.Stage.c_str(), w.Final.c_str()) == 0) {
        last = {};
        break;
      }
      // Saved at once, because building the message may change errno.
      int e = errno;
      last = bv::err("rename " + w.Stage + " " + w.Final + ": " + std::strerror(e), e);
      wait(sleep, delay);
    }
    if (!last) return bv::err("commit " + w.Final + ": " + last.message());
  }
  // A rename changes the folder, so the folder is synced too, once even when several files share
  // it.
  std::set<std::string> dirs;
  for (const StagedWrite& w : writes)
    if (dirs.insert(fsio::ParentDir(w.Final)).second) fsio::SyncParentDir(w.Final);
  return {};
}

}  // namespace bv::ini
