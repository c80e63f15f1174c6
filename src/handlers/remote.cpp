/*
 * Forwards a request to a remote instance over libcurl and relays its answer. proxyToRemote builds
 * the URL from the remote's base and the request, copies the headers that may pass, and then
 * drives an Exchange with step until the answer's head is complete. Small answers of known length
 * are collected whole; others are returned at once with a stream function that continues the same
 * Exchange. The curl callbacks and proxyToRemote share their state through the Exchange, which a
 * shared_ptr keeps alive until streaming ends.
 */
#include "handlers/remote.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

namespace {

// Answers up to this size (known from Content-Length) are relayed whole.
constexpr curl_off_t kBufferLimit = 1 << 20;

// These headers concern a single connection, and the proxy has separate ones to the client and to
// the remote, so they are not passed on in either direction.
const char* kHopByHop[] = {
    "Connection", "Proxy-Connection",  "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Te",
    "Trailer",    "Transfer-Encoding", "Upgrade"};

// connectionListed must hold lower-case names, as connectionTokens returns them, because the
// lookup lowers only name.
bool isHopByHop(const std::string& name, const std::set<std::string>& connectionListed) {
  for (auto h : kHopByHop)
    if (iequalsAscii(name, h)) return true;
  return connectionListed.count(toLowerAscii(name)) > 0;
}

// A Connection header can name further headers that end at this hop: "close, X-Trace" gives
// "close" and "x-trace". Empty pieces, as in "a,,b", are dropped.
std::set<std::string> connectionTokens(const std::vector<std::string>& connectionValues) {
  std::set<std::string> out;
  for (auto& v : connectionValues)
    for (auto& t : split(v, ','))
      if (auto s = trim(t); !s.empty()) out.insert(toLowerAscii(s));
  return out;
}

// Leaves exactly one slash at the seam: "/api/" with "/v1", "/api" with "/v1" and "/api" with "v1"
// all give "/api/v1".
std::string joinPath(const std::string& a, const std::string& b) {
  bool as = endsWith(a, "/"), bs = startsWith(b, "/");
  if (as && bs) return a + b.substr(1);
  if (!as && !bs) return a + "/" + b;
  return a + b;
}

struct Target {
  std::string origin;  // scheme://host[:port]
  std::string path;
  std::string query;
};

Result<Target> parseBase(const std::string& base) {
  CURLU* u = curl_url();
  if (!u) return err("out of memory");
  Target t;
  // With no flags set, curl refuses a base without a scheme and does not guess one.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, base.c_str(), 0);
  if (rc != CURLUE_OK) {
    std::string m = curl_url_strerror(rc);
    curl_url_cleanup(u);
    return err(m);
  }
  // A part the URL lacks comes back as an empty string. curl allocates the text, so it is copied
  // and then released with curl_free.
  auto part = [&](CURLUPart p) {
    char* s = nullptr;
    std::string out;
    if (curl_url_get(u, p, &s, 0) == CURLUE_OK && s) out = s;
    curl_free(s);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST), port = part(CURLUPART_PORT);
  // The port is empty unless the base spells it out, so no default port is added.
  t.origin = scheme + "://" + host + (port.empty() ? "" : ":" + port);
  t.path = part(CURLUPART_PATH);
  // curl reports "/" for a URL without a path.
  if (t.path == "/") t.path.clear();
  t.query = part(CURLUPART_QUERY);
  curl_url_cleanup(u);
  return t;
}

// One forwarded exchange, driven step by step on the calling thread so the
// answer's head can be returned before its body has arrived.
struct Exchange {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  FILE* bodyIn = nullptr;
  const std::string* bodyMem = nullptr;
  size_t bodyPos = 0;
  // curl keeps the address of this buffer, and of the Exchange itself for the callbacks, so the
  // object must stay in place during the transfer.
  char errbuf[CURL_ERROR_SIZE] = {0};

  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headDone = false;
  std::string pending;                // body received before streaming began
  http::StreamWriter* out = nullptr;  // set once streaming
  bool clientGone = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  // The easy handle leaves the multi handle before either is cleaned up, as curl requires. The
  // header list goes after the easy handle, which refers to it without a copy. Handles that were
  // not created are skipped, so an early return is enough to clean up.
  ~Exchange() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
    if (bodyIn) std::fclose(bodyIn);
  }

  // The buffer has the more detailed text; the general one for the result code serves when curl
  // left it empty.
  std::string error() const {
    if (errbuf[0]) return errbuf;
    return curl_easy_strerror(result);
  }

  // curl calls this once for each complete header line, including the blank one that ends a head.
  // Returning less than the full size would abort the transfer.
  static size_t onHeader(char* p, size_t s, size_t n, void* u) {
    auto* x = static_cast<Exchange*>(u);
    std::string_view line(p, s * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (startsWith(line, "HTTP/")) {
      // A new status line; interim (1xx) heads are dropped.
      x->headers.clear();
      auto sp = line.find(' ');
      // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200. An
      // unreadable status becomes 0 and so does not complete the head.
      x->status = sp == std::string_view::npos ? 0 : parseInt(line.substr(sp + 1, 3)).value_or(0);
    } else if (line.empty()) {
      // The blank line after an interim 100 does not count; the next status line clears its
      // headers and the real head follows.
      if (x->status >= 200) x->headDone = true;
    } else if (auto c = line.find(':'); c != std::string_view::npos) {
      // A list and not a map, so repeated headers such as Set-Cookie keep their number and order.
      x->headers.emplace_back(std::string(trimView(line.substr(0, c))), std::string(trimView(line.substr(c + 1))));
    }
    return s * n;
  }

  // Collects into pending until out is set, then writes straight to the client.
  static size_t onBody(char* p, size_t s, size_t n, void* u) {
    auto* x = static_cast<Exchange*>(u);
    size_t len = s * n;
    if (!x->out) {
      x->pending.append(p, len);
      return len;
    }
    if (!x->out->write(std::string_view(p, len))) {
      x->clientGone = true;
      return 0;  // aborts the transfer
    }
    return len;
  }

  static size_t onRead(char* buf, size_t s, size_t n, void* u) {
    auto* x = static_cast<Exchange*>(u);
    size_t want = s * n;
    if (x->bodyIn) return std::fread(buf, 1, want, x->bodyIn);
    // Near the end only the rest is copied: with 10 bytes, position 8 and room for 16, it gives 2.
    // The next call gives 0, which tells curl the body is over.
    size_t k = std::min(want, x->bodyMem->size() - x->bodyPos);
    std::memcpy(buf, x->bodyMem->data() + x->bodyPos, k);
    x->bodyPos += k;
    return k;
  }

  void step() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done = true;
        result = m->data.result;
      }
    }
    // Sleeps until a socket is ready, for at most 1000 ms, which keeps the callers' loops from
    // spinning. It is skipped once the transfer is done.
    if (!done) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
};

// Cuts at the last colon, so the colons inside a bracketed IPv6 address survive and only the port
// goes.
std::string clientIP(const std::string& remoteAddr) {
  auto c = remoteAddr.rfind(':');
  return c == std::string::npos ? remoteAddr : remoteAddr.substr(0, c);
}

Response unreachable(const std::string& what) {
  logger::error("[remote-db] proxy error", {{"err", what}});
  return jsonError("remote DB instance unreachable: " + what, 502);
}

}  // namespace

http::Response proxyToRemote(const db::Remote& remote, const http::Request& req) {
  auto target = parseBase(remote.baseURL());
  if (!target) return jsonError("invalid db_remote_url: " + target.message(), 500);

  // The raw path keeps the client's percent-encoding; the decoded one is used only when there is
  // no raw path.
  std::string path = joinPath(target->path, req.rawPath.empty() ? req.path : req.rawPath);
  // The "&" is added only between two non-empty queries: "a=1" and "b=2" give "a=1&b=2", and a
  // single one stays as it is.
  std::string query =
      target->query.empty() || req.rawQuery.empty() ? target->query + req.rawQuery : target->query + "&" + req.rawQuery;
  std::string url = target->origin + path + (query.empty() ? "" : "?" + query);

  auto x = std::make_shared<Exchange>();
  x->multi = curl_multi_init();
  x->easy = curl_easy_init();
  if (!x->multi || !x->easy) return unreachable("curl init failed");
  CURL* c = x->easy;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Stops curl from resolving "/../" and "/./" itself, so the remote sees the path as it was sent.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, x->errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, x.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, x.get());
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);

  // Headers: everything but hop-by-hop ones and what curl derives itself.
  std::vector<std::string> connValues;
  for (auto it = req.headers.lower_bound("Connection"); it != req.headers.upper_bound("Connection"); ++it)
    connValues.push_back(it->second);
  auto listed = connectionTokens(connValues);
  std::string forwardedFor;
  for (auto& [k, v] : req.headers) {
    // Host comes from the target URL and Content-Length from the body size set below, so the
    // client's own values are left out.
    if (isHopByHop(k, listed) || iequalsAscii(k, "Host") || iequalsAscii(k, "Content-Length") ||
        iequalsAscii(k, "Expect"))
      continue;
    if (iequalsAscii(k, "X-Forwarded-For")) {
      // Several X-Forwarded-For headers are merged into one in order, and the address of the
      // direct client is added last.
      forwardedFor += (forwardedFor.empty() ? "" : ", ") + v;
      continue;
    }
    x->headerList = curl_slist_append(x->headerList, (k + ": " + v).c_str());
  }
  if (std::string ip = clientIP(req.remoteAddr); !ip.empty()) forwardedFor += (forwardedFor.empty() ? "" : ", ") + ip;
  if (!forwardedFor.empty())
    x->headerList = curl_slist_append(x->headerList, ("X-Forwarded-For: " + forwardedFor).c_str());
  // Keep curl from adding defaults the client did not send.
  for (const char* h : {"Accept", "Content-Type"})
    if (!req.hasHeader(h)) x->headerList = curl_slist_append(x->headerList, (std::string(h) + ":").c_str());
  // An empty Expect keeps curl from asking for a 100 answer, and waiting for it, before it sends a
  // larger body.
  x->headerList = curl_slist_append(x->headerList, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, x->headerList);

  // Method and body.
  bool hasBody = req.bodySize > 0 || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    if (!req.bodyFile.empty()) {
      x->bodyIn = std::fopen(req.bodyFile.c_str(), "rb");
      if (!x->bodyIn) return unreachable("open request body: " + std::string(std::strerror(errno)));
    } else {
      x->bodyMem = &req.body;
    }
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // With no POSTFIELDS set, curl fetches the body through onRead and needs the size from here.
    // The cast matters because the option is read as a curl_off_t.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.bodyFile.empty() ? req.body.size() : req.bodySize));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Exchange::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, x.get());
  }
  if (req.method != "GET" && req.method != "HEAD" && !(req.method == "POST" && hasBody))
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());

  curl_multi_add_handle(x->multi, c);
  while (!x->headDone && !x->done) x->step();
  // Nothing has gone to the client yet, so a failed transfer can still become a 502. So does one
  // that ended without a complete head.
  if (x->done && (x->result != CURLE_OK || !x->headDone)) return unreachable(x->error());

  Response res;
  res.status = int(x->status);
  // -1 means unknown, as with a chunked answer, and rules out the buffered path below.
  curl_off_t length = -1;
  for (auto& [k, v] : x->headers) {
    if (iequalsAscii(k, "Content-Length")) {
      length = curl_off_t(parseInt(v).value_or(-1));
      continue;
    }
    if (isHopByHop(k, {})) continue;
    res.headers.emplace_back(k, v);
  }
  // Reads the original header list, because the loop above has already dropped Connection from
  // res.headers.
  auto listedUp = [&] {
    std::vector<std::string> vals;
    for (auto& [k, v] : x->headers)
      if (iequalsAscii(k, "Connection")) vals.push_back(v);
    return connectionTokens(vals);
  }();
  std::erase_if(res.headers, [&](auto& h) { return listedUp.count(toLowerAscii(h.first)) > 0; });

  // Waiting for the whole body here means that a failure halfway still gives a 502 and not a
  // cut-off answer.
  if (!x->done && length >= 0 && length <= kBufferLimit) {
    while (!x->done) x->step();
    if (x->result != CURLE_OK) return unreachable(x->error());
  }
  if (x->done) {
    res.body = std::move(x->pending);
    return res;
  }

  // Large or open-ended answer: the head now, the body as it arrives.
  res.stream = [x](http::StreamWriter& w) {
    // What arrived along with the head goes out first; only then is out set, so later pieces
    // cannot overtake it.
    if (!x->pending.empty() && !w.write(x->pending)) return;
    x->pending.clear();
    x->out = &w;
    while (!x->done) x->step();
    // The status has already been sent, so a failure can only be logged. A transfer stopped
    // because the client left is not reported as a remote error.
    if (x->result != CURLE_OK && !x->clientGone) logger::error("[remote-db] proxy error", {{"err", x->error()}});
  };
  return res;
}

}  // namespace bv::handlers
