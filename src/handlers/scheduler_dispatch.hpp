#pragma once
// What the clock runs when a task is due. Promotions, patches and dictionary
// updates go through the server's own routes over loopback, with a token in
// the task owner's name, so they take the same checks, locks and logs as a
// request from a browser; service actions, exclusive mode and scripts run here.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "handlers/app.hpp"
#include "scheduler/run_loop.hpp"

namespace bv::handlers {

struct DispatchOptions {
  int port = 0;  // where the server listens; the self-calls go there
  // A self-call waits for the operation's answer, a script for its end; both
  // are bounded all the same so that a hung run frees its task in the end.
  std::chrono::milliseconds selfCallLimit = std::chrono::hours(4);
  std::chrono::milliseconds scriptLimit = std::chrono::hours(4);
};

// The App must outlive the dispatcher.
scheduler::Dispatcher MakeDispatcher(App& app, DispatchOptions opts);

// A payload value as a form field's text: strings as they are, numbers in
// their shortest form (exponent form from one million up and below 0.0001),
// null as "<nil>", arrays "[a b]", objects "map[k:v]" with sorted keys.
std::string valueToText(const nlohmann::json& v);

}  // namespace bv::handlers
