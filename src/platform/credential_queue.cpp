/*
 * Puts credential store calls on one worker thread and hands each caller a future for the answer.
 * read, write and remove wrap their arguments in a function and go through submit, which queues it
 * and starts the worker if none runs; run takes calls from the front until it has been idle too
 * long or is told to stop. mutex_ guards the queue, both flags and worker_, and is let go while a
 * store call runs.
 */
#include <platform/credential_queue.h>

#include <system_error>

#include <pthread.h>

namespace quillow::platform {

CredentialQueue::CredentialQueue(std::shared_ptr<CredentialStore> store, std::chrono::milliseconds idle_time)
    : store_(std::move(store)), idle_time_(idle_time) {}

CredentialQueue::~CredentialQueue() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (worker.joinable()) worker.join();
}

bool CredentialQueue::has_thread() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// Under the lock. A thread that ended idle is handed back to be joined
// outside it; it has left run() and needs the lock no more.
bool CredentialQueue::start_worker(std::thread& finished) {
  if (running_) return true;
  try {
    // The new thread blocks on mutex_ in run() until submit lets go, by which time running_ is
    // set.
    std::thread next([this] { run(); });
    finished = std::move(worker_);
    worker_ = std::move(next);
    running_ = true;
    return true;
  } catch (const std::system_error&) {
    calls_.pop_back();
    return false;
  }
}

void CredentialQueue::run() {
  pthread_setname_np(pthread_self(), "quillow-keyring");
  std::unique_lock lock(mutex_);
  for (;;) {
    // With stopping_ set, queued calls are still taken, and run() leaves only once the queue is
    // empty. running_ falls under the same lock, so a later submit knows to start a new thread.
    if (!wake_.wait_for(lock, idle_time_, [&] { return stopping_ || !calls_.empty(); }) || calls_.empty()) {
      running_ = false;
      return;
    }
    auto call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call();
    lock.lock();
  }
}

template <class T>
PendingCredential<T> CredentialQueue::submit(std::function<CredentialResult<T>(CredentialStore&)> call) {
  // std::function needs a copyable target and a promise can only be moved, hence the shared
  // pointer.
  auto promise = std::make_shared<std::promise<CredentialResult<T>>>();
  PendingCredential<T> pending(promise->get_future().share());
  std::thread finished;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back([promise, call = std::move(call), store = store_] { promise->set_value(call(*store)); });
    started = start_worker(finished);
  }
  wake_.notify_one();
  if (finished.joinable()) finished.join();
  if (!started)
    promise->set_value(std::unexpected(
        CredentialError{CredentialError::Kind::unavailable, "the system keychain cannot be reached: no thread"}));
  return pending;
}

template PendingCredential<std::string> CredentialQueue::submit(
    std::function<CredentialResult<std::string>(CredentialStore&)>);
template PendingCredential<> CredentialQueue::submit(std::function<CredentialResult<>(CredentialStore&)>);

PendingCredential<std::string> CredentialQueue::read(std::string_view service, std::string_view user) {
  // The views may be dead by the time the worker runs, so the call owns copies.
  return submit<std::string>(
      [s = std::string(service), u = std::string(user)](CredentialStore& store) { return store.read(s, u); });
}

PendingCredential<> CredentialQueue::write(std::string_view service, std::string_view user, std::string_view secret) {
  return submit<void>([s = std::string(service), u = std::string(user),
                       v = std::string(secret)](CredentialStore& store) { return store.write(s, u, v); });
}

PendingCredential<> CredentialQueue::remove(std::string_view service, std::string_view user) {
  return submit<void>(
      [s = std::string(service), u = std::string(user)](CredentialStore& store) { return store.remove(s, u); });
}

}  // namespace quillow::platform
