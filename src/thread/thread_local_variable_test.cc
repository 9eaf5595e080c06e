/*
 * Checks that variables alive together hold different indices, that a default record points at its
 * own storage, and that a freed index is reused.
 */
#include "thread/thread_local_variable.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"

namespace {

TEST(ThreadLocalVariableTest, HoldsAnIndexUntilDestroyedAndMakesDefaultValues) {
  auto first = std::make_unique<thread::ThreadLocal<std::string>>();
  const thread::ThreadLocal<int> second;
  EXPECT_NE(first->index(), second.index());

  const std::unique_ptr<thread::ThreadLocal<std::string>::DefaultObject> record(
      first->CreateDefault());
  EXPECT_EQ(record->value, &record->storage);
  EXPECT_EQ(*record->value, "");
  EXPECT_EQ(record->references, 1u);
  EXPECT_EQ(record->links[0], nullptr);

  const int64_t released = first->index();
  first.reset();
  // The index freed last is handed out first, whatever the variable's type.
  const thread::ThreadLocal<bool> third;
  EXPECT_EQ(third.index(), released);
}

}  // namespace
