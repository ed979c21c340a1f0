#pragma once
// Work handed to the thread that runs the default main context.

#include <functional>

namespace tolvi::platform {

// Any thread. On the thread that holds the default main context the task runs at once;
// from any other it is queued there and the context woken, never run on the caller's
// thread, even while no thread holds the context (as the loop starts or ends).
void post_to_main_loop(std::function<void()> task);

}  // namespace tolvi::platform
