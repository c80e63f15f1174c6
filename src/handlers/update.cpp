/*
 * Maps two POST routes onto the updater's entry points and turns the outcome into an answer: a
 * status below 300 sends its message, others send the error.
 */
#include "handlers/update.hpp"

namespace bv::handlers {

namespace {
Response answer(const scheduler::UpdateOutcome& o) {
  if (o.status < 300) return jsonOK(ordered_json{{"message", o.message}}, o.status);
  return jsonError(o.error, o.status);
}
}  // namespace

void UpdateHandler::Routes(policy::RouteGroup& g) {
  // Fills in a copy, so the handler's own Place stays unchanged between requests.
  auto place = [this] {
    auto p = Place;
    p.isWindows = Cfg->get()->IsWindows;
    return p;
  };
  g.post("/update", [place](Request&) { return answer(scheduler::performUpdate(place())); }, policy::signedIn);
  g.post("/update-beta", [place](Request&) { return answer(scheduler::performBetaUpdate(place())); },
         policy::signedIn);
}

}  // namespace bv::handlers
