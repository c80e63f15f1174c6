#pragma once
// One pass of the clock: every active task that is not running and is due is
// marked running and handed to the dispatcher on a job of its own; the job
// writes the outcome back. The Runtime calls a pass every five seconds.
#include <functional>

#include "core/result.hpp"
#include "scheduler/store.hpp"

namespace bv::scheduler {

using Dispatcher = std::function<Status(const Task&)>;
// Runs a job on a background thread; returns false when it could not be started.
using Spawn = std::function<bool(std::function<void()>)>;
using Clock = std::function<TimePoint()>;

inline constexpr int kDueWindowSeconds = 60;

// now is the pass's time; clock gives the completion times. Returns how
// many tasks were started. local stands for the server's zone (null: localZone()).
int RunPass(Store& store, TimePoint now, const Dispatcher& dispatch, const Spawn& spawn, const Clock& clock,
            const date::time_zone* local = nullptr);

}  // namespace bv::scheduler
