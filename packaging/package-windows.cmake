# The Windows build's install tree and its installer (scripts/package --windows): everything in one folder, as
# Windows programs are laid out, the DLLs beside the programs that load them:
#   kelmora.exe, kelmora-check.exe          the programs
#   *.dll, platforms/, styles/              Qt, libcurl, OpenSSL, zlib and the MinGW runtime
#   translations/, logo.png                 the interface's languages, the examples' logo
#   examples/                               the example configurations, their paths made Windows' own
#   licences/                               the notices of everything shipped
# CPack makes an NSIS installer (Start menu entry, uninstaller) and a zip of the same files.

install(TARGETS kelmora kelmora-check RUNTIME DESTINATION .)
install(FILES ${KELMORA_QM_FILES} DESTINATION translations)

# The DLLs come from the folders the libraries were built into (KELMORA_MINGW_ROOTS) and from the MinGW
# runtime; each is found once, copied beside the programs in the build tree (so that they run there under
# Wine) and installed beside them.
function(kelmora_windows_dll name subfolder)
    string(MAKE_C_IDENTIFIER ${name} id)
    find_file(KELMORA_DLL_${id} ${name} PATH_SUFFIXES bin lib plugins/${subfolder} NO_DEFAULT_PATH
              PATHS ${KELMORA_MINGW_ROOTS} /usr/x86_64-w64-mingw32 NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KELMORA_DLL_${id})
        # The compiler's own runtime sits beside its libraries.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
            set(KELMORA_DLL_${id} ${found} CACHE FILEPATH "" FORCE)
        else()
            message(FATAL_ERROR "${name} is not in ${KELMORA_MINGW_ROOTS} nor the compiler's runtime")
        endif()
    endif()
    set(to ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    if(subfolder)
        set(to ${to}/${subfolder})
    endif()
    file(COPY ${KELMORA_DLL_${id}} DESTINATION ${to})
    install(FILES ${KELMORA_DLL_${id}} DESTINATION ./${subfolder})
endfunction()

foreach(dll Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libcurl-4.dll libssl-3-x64.dll libcrypto-3-x64.dll zlib1.dll
            libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
            # OpenSSL and libcurl are built with the stack protector, which MinGW keeps in a DLL of its own.
            libssp-0.dll)
    kelmora_windows_dll(${dll} "")
endforeach()
kelmora_windows_dll(qwindows.dll platforms)
kelmora_windows_dll(qwindowsvistastyle.dll styles)
# The offscreen platform serves the tests in the build tree only.
find_file(KELMORA_DLL_qoffscreen qoffscreen.dll PATH_SUFFIXES plugins/platforms NO_DEFAULT_PATH
          PATHS ${KELMORA_MINGW_ROOTS} NO_CMAKE_FIND_ROOT_PATH)
if(KELMORA_DLL_qoffscreen)
    file(COPY ${KELMORA_DLL_qoffscreen} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/platforms)
endif()

# The logo the examples name, and the examples with the Windows place of it.
set(KELMORA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
include(${CMAKE_CURRENT_LIST_DIR}/logo.cmake)
install(FILES ${KELMORA_PACKAGING_OUT}/logo.png DESTINATION .)
foreach(example single-group.ini multi-group.ini)
    file(READ ${CMAKE_SOURCE_DIR}/examples/${example} text)
    string(REPLACE "/usr/share/kelmora/logo.png" "C:\\Program Files\\Kelmora\\logo.png" text "${text}")
    # Notepad and the INI reader (the ANSI code page) both read CR LF; the examples are ASCII.
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${KELMORA_PACKAGING_OUT}/examples/${example} "${text}")
    install(FILES ${KELMORA_PACKAGING_OUT}/examples/${example} DESTINATION examples)
endforeach()

# The notices: Kelmora's own, then each library's licence as its source ships it.
set(KELMORA_LICENCES ${KELMORA_PACKAGING_OUT}/licences)
file(MAKE_DIRECTORY ${KELMORA_LICENCES})
# A notice with Windows line ends (Notepad), from a text or from a file.
function(kelmora_notice_text text to)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${KELMORA_LICENCES}/${to} "${text}")
endfunction()
function(kelmora_notice from to)
    if(NOT EXISTS ${from})
        message(FATAL_ERROR "the licence notice ${from} is missing")
    endif()
    file(READ ${from} text)
    kelmora_notice_text("${text}" ${to})
endfunction()
# Each library by the folder scripts/windows-deps installed it to (qt-mingw-..., curl-mingw-..., openssl-mingw-...).
foreach(root ${KELMORA_MINGW_ROOTS})
    get_filename_component(name ${root} NAME)
    if(name MATCHES "^qt-mingw-")
        kelmora_notice(${root}/licenses/debian-copyright Qt-copyright.txt)
        foreach(l LGPL-3.0-only GPL-2.0-only GPL-3.0-only Qt-GPL-exception-1.0)
            if(EXISTS ${root}/licenses/${l}.txt)
                kelmora_notice(${root}/licenses/${l}.txt Qt-${l}.txt)
            endif()
        endforeach()
    elseif(name MATCHES "^curl-mingw-")
        kelmora_notice(${root}/COPYING curl-COPYING.txt)
    elseif(name MATCHES "^openssl-mingw-")
        kelmora_notice(${root}/LICENSE.txt OpenSSL-LICENSE.txt)
    endif()
endforeach()
kelmora_notice(${CMAKE_SOURCE_DIR}/packaging/copyright Kelmora.txt)
# Where the libraries' sources are: Qt's licence (LGPL-3.0) asks that they can be had.
set(KELMORA_SOURCES_TEXT "The libraries in this folder were built from Debian 12's source packages, unchanged
but for the patches named in Kelmora's scripts/windows-deps, for 64-bit MinGW-w64:\n\n")
foreach(root ${KELMORA_MINGW_ROOTS})
    get_filename_component(name ${root} NAME)
    string(REGEX REPLACE "^(qt|openssl|curl)-mingw-(.*)$" "\\1 \\2" name "${name}")
    string(REPLACE "qt " "qt6-base " name "${name}")
    string(APPEND KELMORA_SOURCES_TEXT "  ${name}\n")
endforeach()
string(APPEND KELMORA_SOURCES_TEXT "  zlib (libz-mingw-w64), the GCC and MinGW-w64 runtime (gcc-mingw-w64, mingw-w64)\n
Every version is in the Debian archive (https://deb.debian.org/debian, pool/main/) and on
https://snapshot.debian.org; `apt-get source PACKAGE=VERSION` fetches one.\n")
kelmora_notice_text("${KELMORA_SOURCES_TEXT}" Sources.txt)
kelmora_notice(/usr/share/doc/libz-mingw-w64/copyright zlib-copyright.txt)
kelmora_notice(/usr/share/doc/gcc-mingw-w64-base/copyright MinGW-GCC-runtime-copyright.txt)
kelmora_notice(/usr/share/doc/mingw-w64-common/copyright MinGW-w64-winpthreads-copyright.txt)
install(DIRECTORY ${KELMORA_LICENCES}/ DESTINATION licences)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Kelmora)
set(CPACK_PACKAGE_VENDOR "Kelmora developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kelmora-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for virtual desktops on Proxmox VE clusters")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kelmora)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Kelmora)
set(CPACK_RESOURCE_FILE_LICENSE ${KELMORA_LICENCES}/Kelmora.txt)
set(CPACK_PACKAGE_EXECUTABLES kelmora Kelmora)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME Kelmora)
set(CPACK_NSIS_PACKAGE_NAME Kelmora)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN kelmora.exe)
set(CPACK_NSIS_MENU_LINKS "examples" "Example configurations")
# Debian's makensis makes a 32-bit installer unless told otherwise, which a 64-bit-only Wine cannot even start:
# CMake's own installer template, with the 64-bit target named in its second line (the first is its byte-order
# mark and a comment).
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in KELMORA_NSIS_TEMPLATE)
string(FIND "${KELMORA_NSIS_TEMPLATE}" "\n" KELMORA_FIRST_LINE_END)
string(SUBSTRING "${KELMORA_NSIS_TEMPLATE}" 0 ${KELMORA_FIRST_LINE_END} KELMORA_NSIS_HEAD)
math(EXPR KELMORA_FIRST_LINE_END "${KELMORA_FIRST_LINE_END} + 1")
string(SUBSTRING "${KELMORA_NSIS_TEMPLATE}" ${KELMORA_FIRST_LINE_END} -1 KELMORA_NSIS_REST)
file(WRITE ${KELMORA_PACKAGING_OUT}/nsis/NSIS.template.in "${KELMORA_NSIS_HEAD}\nTarget amd64-unicode\n${KELMORA_NSIS_REST}")
list(PREPEND CMAKE_MODULE_PATH ${KELMORA_PACKAGING_OUT}/nsis)
include(CPack)
