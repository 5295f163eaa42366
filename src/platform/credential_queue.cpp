#include <platform/credential_queue.h>

namespace quillow::platform {

CredentialQueue::CredentialQueue(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {
  worker_ = std::thread([this] { run(); });
}

CredentialQueue::~CredentialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CredentialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
    if (calls_.empty()) return;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call();
    lock.lock();
  }
}

template <class T>
PendingCredential<T> CredentialQueue::submit(std::function<CredentialResult<T>(CredentialStore&)> call) {
  auto promise = std::make_shared<std::promise<CredentialResult<T>>>();
  PendingCredential<T> pending(promise->get_future().share());
  {
    std::lock_guard lock(mutex_);
    calls_.push_back([promise, call = std::move(call), store = store_] { promise->set_value(call(*store)); });
  }
  wake_.notify_one();
  return pending;
}

template PendingCredential<std::string> CredentialQueue::submit(
    std::function<CredentialResult<std::string>(CredentialStore&)>);
template PendingCredential<> CredentialQueue::submit(std::function<CredentialResult<>(CredentialStore&)>);

PendingCredential<std::string> CredentialQueue::read(std::string_view service, std::string_view user) {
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
