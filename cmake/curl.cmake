# Which libcurl the programs load (platform/curlload.cpp loads it at the first transfer).
#
# private (the default): Kelmora's own libcurl, built from the distribution's source of the very libcurl whose
# headers the code compiles against, with the distribution's patches (scripts/curl-source fetches it), for HTTP
# and HTTPS over the system's OpenSSL and nothing else. Debian's libcurl4 also speaks LDAP, SSH, RTMP, SMB, FTP,
# mail and more, and loads GnuTLS, Kerberos, OpenLDAP, libssh2, librtmp, libpsl, nghttp2, brotli and zstd for it:
# about 20 shared objects and 4 MB of every Kelmora process that it never calls. The library is installed in
# lib/<multiarch>/kelmora beside bin/ (a folder of Kelmora's own, which ldconfig does not search), where the
# programs look for it.
#
# system: the distribution's libcurl4, as before; the package then depends on it.
set(KELMORA_CURL private CACHE STRING "The libcurl the programs load: private (built from KELMORA_CURL_SOURCE) or system")
set_property(CACHE KELMORA_CURL PROPERTY STRINGS private system)
set(KELMORA_CURL_SOURCE ${CMAKE_BINARY_DIR}/curl-source CACHE PATH
    "The distribution's curl source, unpacked and patched (scripts/curl-source DIR)")

if(WIN32 OR NOT KELMORA_CURL STREQUAL "private")
    return()
endif()
if(NOT EXISTS ${KELMORA_CURL_SOURCE}/configure OR NOT EXISTS ${KELMORA_CURL_SOURCE}/.kelmora-curl-version)
    message(FATAL_ERROR "No curl source in ${KELMORA_CURL_SOURCE}: run scripts/curl-source ${KELMORA_CURL_SOURCE} "
                        "(scripts/bootstrap does), or configure with -DKELMORA_CURL=system to load the system's libcurl")
endif()

enable_language(C)
include(ExternalProject)
# lib/<multiarch>/kelmora: the same place below the build tree as below an installed prefix.
set(KELMORA_CURL_INSTALL_DIR lib/kelmora)
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(KELMORA_CURL_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/kelmora)
endif()
set(KELMORA_CURL_DIR ${CMAKE_BINARY_DIR}/${KELMORA_CURL_INSTALL_DIR})
set(KELMORA_CURL_HOST)
set(KELMORA_CURL_ENV)
if(CMAKE_CROSSCOMPILING)
    # The target's libraries: curl's configure asks pkg-config, which must see the target's .pc files as the
    # toolchain file set them up for CMake itself.
    set(KELMORA_CURL_HOST --host=${CMAKE_LIBRARY_ARCHITECTURE})
    set(KELMORA_CURL_ENV "PKG_CONFIG_LIBDIR=$ENV{PKG_CONFIG_LIBDIR}" "PKG_CONFIG_PATH=$ENV{PKG_CONFIG_PATH}")
endif()
cmake_host_system_information(RESULT KELMORA_CURL_JOBS QUERY NUMBER_OF_LOGICAL_CORES)

# The features of the distribution's build that a request of Kelmora's can reach: TLS through OpenSSL with the
# system's certificates, the threaded resolver, IPv6, international host names, gzip and deflate, proxies and the
# authentication schemes that need no further library; and file: only so that a redirect to a file: URL is refused
# as a protocol not allowed (its parser is part of it) rather than as a malformed URL. Left out besides the other
# protocols: what works only when a program turns it on and Kelmora never does (the cookie engine: the ticket
# travels in a header of its own; the alt-svc and HSTS caches, DNS over HTTPS, MIME forms, .netrc, winbind's NTLM
# helper, the headers and option-list APIs, TLS-SRP). Optimised for size: the network, not the library, sets the
# pace of a transfer. Compiled with the distribution's hardening flags.
ExternalProject_Add(kelmora_curl
    SOURCE_DIR ${KELMORA_CURL_SOURCE}
    BINARY_DIR ${CMAKE_BINARY_DIR}/curl-build
    # curl's build tracks no header dependencies: a new configuration (other options, a newer source) starts
    # from an empty build folder, or objects of the old one would be kept.
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E rm -rf lib src include
    COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} ${KELMORA_CURL_ENV}
        "CFLAGS=-Os -fstack-protector-strong -Wformat -Werror=format-security"
        "CPPFLAGS=-D_FORTIFY_SOURCE=2" "LDFLAGS=-Wl,-z,relro -Wl,-z,now -Wl,--as-needed"
        <SOURCE_DIR>/configure ${KELMORA_CURL_HOST} --disable-static --enable-shared --disable-dependency-tracking
        --with-openssl --with-ca-path=/etc/ssl/certs --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt
        --enable-threaded-resolver --enable-ipv6 --with-libidn2 --with-zlib
        --disable-ftp --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet
        --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt
        --without-libssh2 --without-libssh --without-librtmp --without-libpsl --without-brotli --without-zstd
        --without-nghttp2 --without-gssapi --without-libgsasl --disable-manual
        --disable-cookies --disable-alt-svc --disable-hsts --disable-doh --disable-mime --disable-netrc
        --disable-ntlm-wb --disable-headers-api --disable-get-easy-options --disable-tls-srp
    BUILD_COMMAND make -C lib -j${KELMORA_CURL_JOBS}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${KELMORA_CURL_DIR}
    COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${KELMORA_CURL_DIR}/libcurl.so.4 lib/.libs/libcurl.so.4
    BUILD_BYPRODUCTS ${KELMORA_CURL_DIR}/libcurl.so.4
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# A newer source (scripts/curl-source after the system's libcurl4 was updated) builds the library anew, and the
# help desk's report names the version it was built from.
file(STRINGS ${KELMORA_CURL_SOURCE}/.kelmora-curl-version KELMORA_CURL_BUILT_FROM LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELMORA_CURL_SOURCE}/.kelmora-curl-version)
ExternalProject_Add_StepDependencies(kelmora_curl configure ${KELMORA_CURL_SOURCE}/.kelmora-curl-version)

# The programs look for it from their own file (platform/curlload.cpp): installed, in the same place beside bin/
# whatever the prefix.
install(FILES ${KELMORA_CURL_DIR}/libcurl.so.4 DESTINATION ${KELMORA_CURL_INSTALL_DIR})

# curl's licence asks for its notice in every copy: it follows Kelmora's own in the package's copyright file.
# lintian reports any copy of a library that Debian ships as an error; this one is made on purpose (see above).
file(READ ${CMAKE_SOURCE_DIR}/packaging/copyright KELMORA_COPYRIGHT_TEXT)
file(READ ${KELMORA_CURL_SOURCE}/COPYING KELMORA_CURL_COPYING)
set(KELMORA_COPYRIGHT ${CMAKE_BINARY_DIR}/packaging/copyright)
file(WRITE ${KELMORA_COPYRIGHT}.new "${KELMORA_COPYRIGHT_TEXT}
Kelmora's own libcurl (${KELMORA_CURL_INSTALL_DIR}/libcurl.so.4) is built from
Debian's curl source ${KELMORA_CURL_BUILT_FROM}, under curl's licence:

${KELMORA_CURL_COPYING}")
file(COPY_FILE ${KELMORA_COPYRIGHT}.new ${KELMORA_COPYRIGHT} ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/copyright)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/lintian-overrides.new
     "# Kelmora's own libcurl: HTTP and HTTPS only, built from Debian's curl source (README, \"Install\").
kelmora: embedded-library curl [usr/${KELMORA_CURL_INSTALL_DIR}/libcurl.so.4]
")
file(COPY_FILE ${CMAKE_BINARY_DIR}/packaging/lintian-overrides.new ${CMAKE_BINARY_DIR}/packaging/lintian-overrides
     ONLY_IF_DIFFERENT)
install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME kelmora)
