#pragma once

#include <QWebEngineUrlSchemeHandler>

#include <config/assets.h>

#include <filesystem>
#include <functional>
#include <span>

namespace quillow::shell {

// Registers the page scheme and the scoped file scheme with the engine.
// Must run before the application object exists.
void register_url_schemes();

// quillow://app/<path>: the embedded page files, decoded per request; HTML
// documents get the content security policy.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  AppSchemeHandler(std::span<const config::Asset> assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::span<const config::Asset> assets_;
};

// quillow-asset://localhost/<percent-encoded absolute path>: files below
// the pets folder only.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using RootProvider = std::function<std::optional<std::filesystem::path>()>;
  AssetSchemeHandler(RootProvider root, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  RootProvider root_;
};

}  // namespace quillow::shell
