// Recorder<T> keeps what an in-process test peer was delivered, for the
// system tests: peer threads add, the test takes copies and waits (bounded)
// for what it expects. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

template <class T>
class Recorder {
 public:
  void add(T item) {
    std::lock_guard<std::mutex> g(lock_);
    items_.push_back(std::move(item));
    cv_.notify_all();
  }
  std::vector<T> items() {
    std::lock_guard<std::mutex> g(lock_);
    return items_;
  }
  // Waits until pred holds for what arrived, at most ms; true when it does.
  bool waitFor(const std::function<bool(const std::vector<T>&)>& pred, int ms) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(items_); });
  }
  // Waits until some item matches, at most ms.
  bool waitForAny(const std::function<bool(const T&)>& match, int ms) {
    return waitFor([&](const std::vector<T>& got) { return std::any_of(got.begin(), got.end(), match); }, ms);
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<T> items_;
};
