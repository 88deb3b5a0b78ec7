# ngtcp2 and its GnuTLS crypto helper: the static PIC build that scripts/setup.sh
# makes under build/deps, or else the system's (pkg-config), if new enough.
set(WT_NGTCP2_PREFIX "${PROJECT_SOURCE_DIR}/build/deps/ngtcp2/install" CACHE PATH
    "Install prefix of the ngtcp2 build made by scripts/setup.sh")

if(EXISTS "${WT_NGTCP2_PREFIX}/lib/libngtcp2.a")
  add_library(ngtcp2::ngtcp2 STATIC IMPORTED GLOBAL)
  set_target_properties(ngtcp2::ngtcp2 PROPERTIES
    IMPORTED_LOCATION "${WT_NGTCP2_PREFIX}/lib/libngtcp2.a"
    INTERFACE_INCLUDE_DIRECTORIES "${WT_NGTCP2_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS "NGTCP2_STATICLIB")
  add_library(ngtcp2::crypto_gnutls STATIC IMPORTED GLOBAL)
  set_target_properties(ngtcp2::crypto_gnutls PROPERTIES
    IMPORTED_LOCATION "${WT_NGTCP2_PREFIX}/lib/libngtcp2_crypto_gnutls.a"
    INTERFACE_INCLUDE_DIRECTORIES "${WT_NGTCP2_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "ngtcp2::ngtcp2;PkgConfig::GNUTLS")
else()
  pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2>=1.24.0)
  pkg_check_modules(NGTCP2_CRYPTO REQUIRED IMPORTED_TARGET libngtcp2_crypto_gnutls>=1.24.0)
  add_library(ngtcp2::ngtcp2 ALIAS PkgConfig::NGTCP2)
  add_library(ngtcp2::crypto_gnutls ALIAS PkgConfig::NGTCP2_CRYPTO)
endif()
