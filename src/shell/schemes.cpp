/*
 * Answers page requests on two custom URL schemes, one from assets held in memory and one from
 * files below a folder looked up at request time. The schemes are registered first, before the
 * application object exists; the handlers then serve jobs. Both handlers check method and host,
 * decode the path to bytes, find the content and pass an open device to the job. A request that
 * cannot be served fails its job and returns early.
 */
#include <shell/schemes.h>

#include <shell/asset_scope.h>
#include <shell/page_policy.h>

#include <config/app_config.h>

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <fcntl.h>
#include <unistd.h>

namespace quillow::shell {

namespace {

QByteArray bytes_of(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

void register_scheme(std::string_view name) {
  QWebEngineUrlScheme scheme(bytes_of(name));
  // Host syntax gives these URLs a host part without a port, which is what accept_request
  // compares.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// Reads of our host only; anything else fails the job and answers false.
bool accept_request(QWebEngineUrlRequestJob* job, std::string_view host) {
  const QByteArray method = job->requestMethod();
  if (method != "GET" && method != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return false;
  }
  if (job->requestUrl().host() != QLatin1String(host.data(), static_cast<qsizetype>(host.size()))) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return false;
  }
  return true;
}

// The job owns what it is answered with.
void reply_with(QWebEngineUrlRequestJob* job, const QByteArray& content_type, QIODevice* device) {
  // The engine reads the device after reply() has returned, so it must live as long as the job. It
  // has no parent; this connection is what frees it.
  QObject::connect(job, &QObject::destroyed, device, &QObject::deleteLater);
  job->reply(content_type, device);
}

// The request path, percent-decoded to its bytes (file names need not be UTF-8).
std::string decoded_path(const QUrl& url) {
  // The fully encoded form is plain ASCII, so toLatin1() loses nothing. A name such as "a%FFb"
  // keeps its 0xFF byte, which decoding into a QString first would replace as invalid UTF-8.
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
  const QByteArray raw = QByteArray::fromPercentEncoding(encoded);
  return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
}

// Kinds the page may show from the pets folder beyond the page's own types.
QByteArray file_content_type(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".webm") return "video/webm";
  if (ext == ".gif") return "image/gif";
  return bytes_of(config::content_type_for(path.filename().string()));
}

}  // namespace

void register_url_schemes() {
  register_scheme(kAppScheme);
  register_scheme(kAssetScheme);
}

AppSchemeHandler::AppSchemeHandler(std::span<const config::Asset> assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!accept_request(job, kAppHost)) return;
  const std::string path = decoded_path(job->requestUrl());
  std::string_view found;
  auto data = config::load_asset(assets_, path, &found);
  if (!data) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The type follows the name load_asset reports in `found`, not the path the page asked for.
  const std::string_view type = config::content_type_for(found);
  QByteArray body;
  if (type == "text/html") {
    const std::string_view html(reinterpret_cast<const char*>(data->data()), data->size());
    const std::vector<std::string> image_origins = {std::string(config::service_base_url()),
                                                    std::string(config::download_host())};
    body = QByteArray::fromStdString(with_content_security_policy(html, image_origins));
  } else {
    // A deep copy, because `data` ends with this function while the engine may still be reading
    // the buffer.
    body = QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
  }
  auto* buffer = new QBuffer;
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  QByteArray content_type = bytes_of(type);
  // Added after the HTML test above, which needs the bare type. "text/css" becomes "text/css;
  // charset=utf-8", while "image/png" stays as it is.
  if (type.starts_with("text/")) content_type += "; charset=utf-8";
  reply_with(job, content_type, buffer);
}

AssetSchemeHandler::AssetSchemeHandler(RootProvider root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!accept_request(job, kAssetHost)) return;
  // Asked again for each request, so a change in the provider's answer applies from the next one.
  // Without a provider or a folder, nothing is served.
  auto root = root_ ? root_() : std::nullopt;
  if (!root) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // For "/%2Fpets%2Fcat.gif" this gives "//pets/cat.gif"; dropping one slash leaves the absolute
  // path "/pets/cat.gif".
  std::string requested = decoded_path(job->requestUrl());
  // "/" + encodeURIComponent(absolute path): drop the separator we added.
  if (requested.starts_with('/')) requested.erase(0, 1);
  auto file = resolve_scoped_file(*root, requested);
  if (!file) {
    job->fail(file.error() == AssetRefusal::outside_scope ? QWebEngineUrlRequestJob::RequestDenied
                                                          : QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Opened by its exact bytes; the checked path has no link left to follow.
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  auto* device = new QFile;
  if (fd < 0 || !device->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    // The QFile takes over closing the descriptor only when its open() succeeds; until then it is
    // still ours to close.
    if (fd >= 0) ::close(fd);
    delete device;
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  reply_with(job, file_content_type(*file), device);
}

}  // namespace quillow::shell
