/*
 * Verifies one certificate with OpenSSL against a store filled from the given bundle file, as a
 * TLS server certificate for the given host. A step that fails returns false, and the smart
 * pointers free what was made so far.
 */
#include <shell/dev_certificate.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quillow::shell {

bool signed_by_developer_ca(std::string_view leaf_der, const std::string& ca_bundle_path, const std::string& host) {
  if (ca_bundle_path.empty() || leaf_der.empty() || host.empty()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(leaf_der.data());
  std::unique_ptr<X509, decltype(&X509_free)> leaf(d2i_X509(nullptr, &bytes, static_cast<long>(leaf_der.size())),
                                                   X509_free);
  if (!leaf) return false;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), ca_bundle_path.c_str()) != 1) return false;
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  // No extra chain is passed, so any intermediate certificate has to come from the bundle.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  const bool ip = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!ip && X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
  return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace quillow::shell
