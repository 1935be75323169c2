#pragma once

// Two pieces of work run at the same time on a pool (internal to the filter
// sources; the drop shadow prepares its mask and its shadow this way).

#include "xo/thread.h"

#include <functional>

namespace xo::filter_detail {

// Queues `first`, then `second`, on `pool` and returns when both have ended.
// What either throws reaches the caller afterwards (`first`'s exception when
// both throw), whatever the pool does with exceptions. Other callers may share
// the pool: only these two are waited for, by polling every 100 µs.
void run_side_by_side(xo::thread_pool<void>& pool, const std::function<void()>& first,
                      const std::function<void()>& second);

} // namespace xo::filter_detail
