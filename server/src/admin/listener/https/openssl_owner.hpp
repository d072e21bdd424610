#pragma once
// Owning pointers for OpenSSL objects, each freed by its own OpenSSL function. For the code that
// reads certificates and keys (admin HTTPS and the client-port TLS material).

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace korvane::admin_https {

template <class T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using OpenSslOwner = std::unique_ptr<T, OpenSslFree<T, Free>>;

using BioOwner = OpenSslOwner<BIO, BIO_free_all>;
using X509Owner = OpenSslOwner<X509, X509_free>;
using PkeyOwner = OpenSslOwner<EVP_PKEY, EVP_PKEY_free>;
using Pkcs8Owner = OpenSslOwner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

}  // namespace korvane::admin_https
