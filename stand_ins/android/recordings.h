/*
 * Distributes items to registered lists, with one registry per item type. An owner calls Start,
 * reads through Read while items may still arrive, and calls Stop before its list goes away.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace stand_in {

// The lists that tests have asked to have every `Item` appended to. Thread-safe.
template <typename Item>
class Recordings {
 public:
  static Recordings& Get() {
    static auto* const instance = new Recordings;
    return *instance;
  }

  void Start(std::vector<Item>* list) {
    const std::lock_guard lock(mutex_);
    lists_.push_back(list);
  }

  void Stop(std::vector<Item>* list) {
    const std::lock_guard lock(mutex_);
    // The list must be registered, since erasing the end iterator is undefined.
    lists_.erase(std::find(lists_.begin(), lists_.end(), list));
  }

  void Append(const Item& item) {
    const std::lock_guard lock(mutex_);
    for (std::vector<Item>* list : lists_) list->push_back(item);
  }

  std::vector<Item> Read(const std::vector<Item>& list) {
    const std::lock_guard lock(mutex_);
    // Copies under the lock, because Append may reallocate the list at any moment.
    return list;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<Item>*> lists_;
};

}  // namespace stand_in
