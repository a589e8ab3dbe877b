// Starting a thread, which the system may refuse (too many threads, too
// little memory): the refusal comes back as a value instead of the
// std::system_error that would otherwise end the program.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform {

// Starts `work` on `thread`; false, with the reason in one line, when the
// system gives no thread.
bool start_thread(std::thread& thread, std::function<void()> work, std::string& error);

// Test seam: the next `count` starts are refused as a system out of
// threads refuses them.
void refuse_next_thread_starts(int count);

}  // namespace platform
