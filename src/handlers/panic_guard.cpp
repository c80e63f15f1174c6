/*
 * Wraps a route body so that an exception becomes an error log entry, a finished action-log row
 * and a plain 500 answer.
 */
#include "handlers/panic_guard.hpp"

#include <execinfo.h>

#include <cstdlib>

#include "core/logger.hpp"

namespace bv::handlers {

std::string stackTrace(size_t max) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  if (char** syms = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n && out.size() < max; ++i) {
      out += syms[i];
      out += '\n';
    }
    // backtrace_symbols returns a single allocated block, so the strings in it must not be freed
    // one by one.
    std::free(syms);
  }
  // The loop stops only after the line that crosses max, so the excess is cut here.
  if (out.size() > max) out.resize(max);
  return out;
}

http::Response panicGuard(const std::string& tag, const actionlog::Store& log, const std::int64_t& logId,
                          const std::function<http::Response()>& body,
                          const std::function<void(const std::string&)>& onFault) {
  std::string fault;
  try {
    return body();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  logger::error(tag + " panic recovered", {{"panic", fault}, {"stack", stackTrace()}});
  if (onFault) {
    // A throwing callback is swallowed, so that the log row is still finished and the 500 still
    // sent.
    try {
      onFault(fault);
    } catch (...) {
    }
  }
  if (logId > 0) {
    auto now = actionlog::now();
    actionlog::Fields f{
        {"finish_date", now.date}, {"finish_time", now.time}, {"log_result", "Erro interno (panic): " + fault}};
    if (auto s = actionlog::SaveLogFinish(log, logId, f, false); !s)
      logger::error(tag + " finish log row after panic", {{"err", s.message()}, {"id", logId}});
  }
  return http::textResponse(500, "{\"error\":\"internal server error\"}\n");
}

}  // namespace bv::handlers
