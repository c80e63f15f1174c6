#pragma once
// Request-level recovery for routes that write action-log rows.
#include <cstdint>
#include <functional>
#include <string>

#include "db/actionlog.hpp"
#include "http/http.hpp"

namespace bv::handlers {

// Runs body. When it throws: logs "<tag> panic recovered" at error level
// with `panic` and `stack` (at most 4096 bytes), calls onFault with the
// fault's text (progress messages of the calling route), finishes the row
// logId names when it is above 0 ("Erro interno (panic): <fault>", failed)
// and answers 500 {"error":"internal server error"} as plain text.
// logId is read after the fault, so body may start the row itself.
http::Response panicGuard(const std::string& tag, const actionlog::Store& log, const std::int64_t& logId,
                          const std::function<http::Response()>& body,
                          const std::function<void(const std::string&)>& onFault = nullptr);

// The current call stack, cut to max bytes.
std::string stackTrace(size_t max = 4096);

}  // namespace bv::handlers
