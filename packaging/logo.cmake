# The logo that the examples' `icon` and `logo` name, as a PNG (which Qt reads without a plug-in), rendered from
# the SVG into ${KELMORA_PACKAGING_OUT}/logo.png; each platform's packaging installs it where it belongs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${KELMORA_PACKAGING_OUT}/logo.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELMORA_PACKAGING_OUT}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/render-logo.py
            ${CMAKE_SOURCE_DIR}/packaging/kelmora.svg 64 ${KELMORA_PACKAGING_OUT}/logo.png
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/render-logo.py ${CMAKE_SOURCE_DIR}/packaging/kelmora.svg VERBATIM)
add_custom_target(kelmora_logo ALL DEPENDS ${KELMORA_PACKAGING_OUT}/logo.png)
