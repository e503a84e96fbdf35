# Included by the install script (`cmake --install`, and cpack through it). The menu entry, the X session entries
# and the user unit name the programs by their full path, and that path is only known at install time:
# `cmake --install build --prefix P` must give files that run P/bin/kelmora-session, not the configured prefix.
# So they are written here from their templates, with CMAKE_INSTALL_PREFIX as this install sees it.
#
# Set by package.cmake before the include: KELMORA_BINDIR (absolute, or relative to the prefix),
# KELMORA_TEMPLATE_DIR, KELMORA_STAGE_DIR (a folder of the build tree).

if(IS_ABSOLUTE "${KELMORA_BINDIR}")
    set(_kelmora_bindir "${KELMORA_BINDIR}")
else()
    set(_kelmora_bindir "${CMAKE_INSTALL_PREFIX}/${KELMORA_BINDIR}")
endif()
cmake_path(NORMAL_PATH _kelmora_bindir)
string(REGEX REPLACE "(.)/$" "\\1" _kelmora_bindir "${_kelmora_bindir}")

# A command in a desktop entry's Exec and in a unit's ExecStart: a path with spaces goes in double quotes, which
# both read alike; the characters that either reads specially even inside quotes (" \ $ ` %) cannot be written
# the same way for both, so such a prefix is refused rather than installed as entries that run something else.
if(_kelmora_bindir MATCHES "[\"\\\\$`%\t\n\r]")
    message(FATAL_ERROR "kelmora: the programs' folder \"${_kelmora_bindir}\" holds a character (\" \\ $ ` % or a "
                        "control character) that a desktop entry or a systemd unit cannot name; choose another prefix")
endif()
function(_kelmora_command out program)
    set(path "${_kelmora_bindir}/${program}")
    if(path MATCHES " ")
        set(path "\"${path}\"")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()
set(KELMORA_PATH "${_kelmora_bindir}/kelmora")
set(KELMORA_SESSION_PATH "${_kelmora_bindir}/kelmora-session")
_kelmora_command(KELMORA_COMMAND kelmora)
_kelmora_command(KELMORA_SESSION_COMMAND kelmora-session)

# Each install gets its own staging folder, so that a package build and a `--prefix` install running at the same
# time do not write each other's files.
string(MD5 _kelmora_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(_kelmora_stage "${KELMORA_STAGE_DIR}/${_kelmora_key}")

# template: a file of KELMORA_TEMPLATE_DIR ending in .in; destination: absolute, or relative to the prefix.
function(kelmora_install_generated template destination)
    string(REGEX REPLACE "\\.in$" "" name "${template}")
    configure_file("${KELMORA_TEMPLATE_DIR}/${template}" "${_kelmora_stage}/${name}" @ONLY)
    if(NOT IS_ABSOLUTE "${destination}")
        set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
    endif()
    # file(INSTALL) is what install(FILES) runs: it adds DESTDIR, reports the file and lists it in the manifest.
    file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${_kelmora_stage}/${name}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
