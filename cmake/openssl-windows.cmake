# OpenSSL for the Windows build, as scripts/build-openssl-windows.sh leaves it: static libraries
# built from Debian's source package (Debian has no mingw-w64 build of OpenSSL).
set(VQ_OPENSSL_WINDOWS "" CACHE PATH "folder with include/ and lib/libssl.a, lib/libcrypto.a built for Windows")
if(NOT VQ_OPENSSL_WINDOWS OR NOT EXISTS ${VQ_OPENSSL_WINDOWS}/lib/libssl.a)
  message(FATAL_ERROR "OpenSSL for Windows is missing: scripts/build-windows.sh builds it (VQ_OPENSSL_WINDOWS)")
endif()
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${VQ_OPENSSL_WINDOWS}/lib/libcrypto.a
                                                 INTERFACE_INCLUDE_DIRECTORIES ${VQ_OPENSSL_WINDOWS}/include
                                                 INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION ${VQ_OPENSSL_WINDOWS}/lib/libssl.a
                                              INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
