#pragma once
// Wall times of a zone, for this library's own files only (the zone library
// is compiled with settings the rest of the build does not share).
#include <date/tz.h>

#include "scheduler/cron.hpp"

namespace bv::scheduler {

// The instant a wall time stands for in zone: a skipped time is the instant
// of the jump, a repeated one its first occurrence.
Instant wallToInstant(const date::time_zone* zone, date::local_seconds wall);

}  // namespace bv::scheduler
