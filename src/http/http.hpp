#pragma once
// Transport-neutral request/response types. Only server.cpp sees Beast.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace bv::http {

struct CaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

struct UploadedFile {
  std::string field;
  std::string filename;  // as the client sent it; never trusted as a path
  std::string contentType;
  std::string tempPath;  // removed when the FormData is destroyed
  std::uint64_t size = 0;
};

struct FormData {
  std::multimap<std::string, std::string> values;
  std::vector<UploadedFile> files;
  FormData() = default;
  FormData(FormData&&) = default;
  FormData& operator=(FormData&&) = default;
  FormData(const FormData&) = delete;
  ~FormData();
  std::string value(const std::string& name) const;
  const UploadedFile* file(const std::string& field) const;
};

class Request {
 public:
  std::string method;
  std::string target;  // as received
  std::string path;    // decoded path
  std::string rawPath;  // path as sent, still escaped
  std::string rawQuery;
  std::string remoteAddr;
  Headers headers;
  std::string body;      // small bodies
  std::string bodyFile;  // large bodies spill here; removed after the request
  std::uint64_t bodySize = 0;
  std::optional<std::uint64_t> declaredSize;  // Content-Length, when sent
  std::uint64_t bodyLimit = 0;                // set by Router::admit
  bool headersOnly = false;                   // Router::admit is running
  std::map<std::string, std::string> params;  // path parameters
  std::string routePattern;                   // matched pattern, empty when none
  std::map<std::string, std::string> ctx;     // request-scoped values ("current_user")

  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::string param(const std::string& name) const;
  std::string query(std::string_view name) const;  // first value, decoded
  bool hasQuery(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> queryPairs() const;
  // The whole body, read from the spill file when needed.
  Result<std::string> bodyText() const;
  // Streams multipart/form-data; parts above memLimit go to temp files.
  Result<FormData> multipart(std::uint64_t memLimit, const std::string& tempDir = "") const;
};

// Incremental writer for streamed answers (server-sent events, downloads).
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // False once the client is gone.
  virtual bool write(std::string_view data) = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string filePath;  // when set, the file's bytes are the body
  bool removeFileAfter = false;
  // When set, headers are sent at once and the body is produced by this
  // function (chunked), on the worker thread.
  std::function<void(StreamWriter&)> stream;

  Response() = default;
  Response(int s, std::string b, std::string contentType) : status(s), body(std::move(b)) {
    set("Content-Type", std::move(contentType));
  }
  void set(std::string name, std::string value);
  std::string get(std::string_view name) const;
  void erase(std::string_view name);
};

Response textResponse(int status, std::string body);
Response notFound();  // 404 "404 page not found" as plain text
const char* statusText(int status);

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Response(Request&, const Handler& next)>;

// Routes that must not hold a worker thread (long polling, WebSocket).
using Respond = std::function<void(Response)>;
using AsyncHandler = std::function<void(Request&, Respond)>;

// Text that many connections may hold at once: a broadcast is encoded once
// and every queue keeps a reference, not a copy.
using SharedText = std::shared_ptr<const std::string>;

// WebSocket Close codes the server sends.
enum class CloseCode : std::uint16_t {
  Normal = 1000,
  GoingAway = 1001,     // the server is stopping
  ProtocolError = 1002,
  PolicyViolation = 1008,  // e.g. a client too slow to keep up
  TooBig = 1009,
};

class WebSocketConn {
 public:
  virtual ~WebSocketConn() = default;
  // Queues a text frame; returns false when the connection is closed or the
  // queue is over its bound (the connection is then closed).
  virtual bool send(SharedText text) = 0;
  bool sendText(std::string text) { return send(std::make_shared<const std::string>(std::move(text))); }
  // Frames queued and not yet written.
  virtual std::size_t backlog() const = 0;
  // Sends a Close frame with the code, then ends the connection (at the
  // latest after a short grace period, so a client that never reads cannot
  // keep it open).
  virtual void close(CloseCode code = CloseCode::Normal) = 0;
  virtual std::string remoteAddr() const = 0;
};
struct WebSocketCallbacks {
  std::function<void(std::string_view)> onText;
  std::function<void()> onClose;
};
// Called before the handshake. Callbacks with onText accept the upgrade; a
// Response refuses it, answered as plain HTTP instead of 101. Frames sent on
// the connection before the handshake completes go out right after it.
using WebSocketAcceptor =
    std::function<std::variant<WebSocketCallbacks, Response>(const Request&, std::shared_ptr<WebSocketConn>)>;

}  // namespace bv::http
