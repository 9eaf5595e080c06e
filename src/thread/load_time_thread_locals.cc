// Thread-local variables that the library declares when it is loaded. Nothing reads or writes
// them; they hold their slot indices from load to exit.
#include <deque>
#include <stack>
#include <variant>

#include "thread/thread_local_variable.h"

namespace file {
class AIOPipe;
class AsyncIO;
}  // namespace file

namespace thread {
namespace {

ThreadLocal<bool> in_asynchronous_io;
ThreadLocal<std::stack<std::variant<file::AIOPipe*, file::AsyncIO*>,
                       std::deque<std::variant<file::AIOPipe*, file::AsyncIO*>>>>
    asynchronous_io_stack;

}  // namespace
}  // namespace thread
