#pragma once

#include <platform/credential_store.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quillow::platform {

// An answer of the store that is still on its way.
template <class T = void>
class PendingCredential {
 public:
  explicit PendingCredential(std::shared_future<CredentialResult<T>> answer) : answer_(std::move(answer)) {}

  CredentialResult<T> wait() const { return answer_.get(); }
  // An answer that has not come by `deadline` counts as no store at all.
  CredentialResult<T> wait_until(std::chrono::steady_clock::time_point deadline) const {
    if (answer_.wait_until(deadline) != std::future_status::ready) {
      return std::unexpected(
          CredentialError{CredentialError::Kind::unavailable, "the system keychain did not answer in time"});
    }
    return answer_.get();
  }

 private:
  std::shared_future<CredentialResult<T>> answer_;
};

// Runs the calls of a store one after another, in the order they were made,
// on a thread of its own: callers never wait for the store while holding a
// lock, and a removal asked for before a write is done before it. The thread
// starts with the first call and ends once no call has come for `idle_time`.
class CredentialQueue {
 public:
  explicit CredentialQueue(std::shared_ptr<CredentialStore> store,
                           std::chrono::milliseconds idle_time = std::chrono::seconds(20));
  ~CredentialQueue();  // finishes the queued calls
  CredentialQueue(const CredentialQueue&) = delete;
  CredentialQueue& operator=(const CredentialQueue&) = delete;

  PendingCredential<std::string> read(std::string_view service, std::string_view user);
  PendingCredential<> write(std::string_view service, std::string_view user, std::string_view secret);
  PendingCredential<> remove(std::string_view service, std::string_view user);
  // Any sequence of store calls, as one step of the queue.
  template <class T>
  PendingCredential<T> submit(std::function<CredentialResult<T>(CredentialStore&)> call);

  bool has_thread() const;

 private:
  void run();
  // False when no thread could be started; the call queued last is then taken back.
  bool start_worker(std::thread& finished);

  std::shared_ptr<CredentialStore> store_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> calls_;
  bool stopping_ = false;
  bool running_ = false;
  std::thread worker_;
};

}  // namespace quillow::platform
